// Output paths of converted books: the destination folder, the book's relative
// folder (unless folders are dropped), a file name from the source or from the
// expanded name template, and the format's extension. Every segment below the
// destination is made a safe file name, so nothing can land outside it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zevo::convert {

// The longest file-name segment file systems accept, in bytes.
inline constexpr std::size_t kMaxSegmentBytes = 255;

// Turns a name into an ASCII slug (file_name_transliterate); empty when off.
using Transliterator = std::function<std::string(std::string_view)>;

struct OutputNameParams {
    std::string_view destination;  // absolute DESTINATION
    std::string_view rel_dir;      // the book's folder relative to what was walked ("" for none)
    std::string_view source_name;  // the book's source name (its base name gives the default name)
    std::string_view ext;          // the format's extension (".epub", ".kepub.epub", ...)
    bool no_dirs = false;          // drop rel_dir
    // The expansion of the output name template; empty when there is no template or
    // its expansion failed, which selects the default name.
    std::string_view expanded;
    Transliterator transliterate;  // set when names are transliterated
};

// The whole output path.
std::string BuildOutputPath(const OutputNameParams& p);

// The destination, joined with the cleaned segments of rel_dir unless no_dirs.
std::string MakeOutputDir(std::string_view destination, std::string_view rel_dir, bool no_dirs);
// The source's base name without its last extension, transliterated when asked,
// cleaned, shortened to fit, with ext appended.
std::string MakeDefaultFileName(std::string_view source_name, std::string_view ext, const Transliterator& tr);
// The output folder joined with the segments of an expanded template, the last one
// getting ext; falls back to default_name when no segment results.
std::string MakeFullPath(std::string_view out_dir, std::string_view expanded, std::string_view ext,
                         std::string_view default_name, const Transliterator& tr);
// Segments of an expanded template: one trailing "/" is ignored and everything up
// to and including a doubled "/" is dropped ("A//B" gives B alone).
std::vector<std::string_view> SplitPathSegments(std::string_view text);
// Transliterated when asked, then config::CleanFileName.
std::string CleanPathSegment(std::string_view segment, const Transliterator& tr);
// Cuts name to at most max_bytes at a UTF-8 character boundary.
std::string ShortenSegment(std::string name, std::size_t max_bytes);
// The folder part of a source name ("" when it has none).
std::string RelativeDir(std::string_view source_name);

}  // namespace zevo::convert
