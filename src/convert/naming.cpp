/*
 * Turns a book's source name, a destination directory and an optional expanded name into the path
 * of the output file. BuildOutputPath makes the directory and a default file name first, and falls
 * back on that default when the expanded text yields no segments. Segments are cleaned before they
 * are cut to kMaxSegmentBytes, and the extension goes on last so that the cut cannot remove it.
 * The functions keep no state between calls.
 */
#include "convert/naming.h"

#include <algorithm>

#include "config/config.h"
#include "convert/paths.h"

namespace zevo::convert {

std::string ShortenSegment(std::string name, std::size_t max_bytes) {
    if (name.size() <= max_bytes) return name;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to where that
    // character starts: with a limit of 4, three ASCII letters and a two-byte letter come out as
    // the three letters.
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
    return name;
}

std::string CleanPathSegment(std::string_view segment, const Transliterator& tr) {
    // Transliteration runs first so that the characters it produces are cleaned too.
    if (tr) return config::CleanFileName(tr(segment));
    return config::CleanFileName(segment);
}

std::string RelativeDir(std::string_view source_name) {
    auto slash = source_name.rfind('/');
    if (slash == std::string_view::npos) return "";
    if (slash == 0) return "/";
    return std::string(source_name.substr(0, slash));
}

std::string MakeOutputDir(std::string_view destination, std::string_view rel_dir, bool no_dirs) {
    std::string out = CleanPath(destination);
    if (no_dirs) return out;
    std::size_t i = 0;
    while (i < rel_dir.size()) {
        std::size_t j = rel_dir.find('/', i);
        if (j == std::string_view::npos) j = rel_dir.size();
        std::string_view seg = rel_dir.substr(i, j - i);
        i = j + 1;
        if (seg.empty() || seg == ".") continue;
        if (out.back() != '/') out += '/';
        out += ShortenSegment(config::CleanFileName(seg), kMaxSegmentBytes);
    }
    return out;
}

std::string MakeDefaultFileName(std::string_view source_name, std::string_view ext, const Transliterator& tr) {
    std::string_view base = BaseName(source_name);
    base.remove_suffix(Extension(base).size());
    std::string name = CleanPathSegment(base, tr);
    // Room for the extension is set aside first; the min keeps the unsigned subtraction at 1 or
    // more, however long ext is.
    name = ShortenSegment(std::move(name), kMaxSegmentBytes - std::min(ext.size(), kMaxSegmentBytes - 1));
    name.append(ext);
    return name;
}

std::vector<std::string_view> SplitPathSegments(std::string_view text) {
    std::vector<std::string_view> out;
    if (text.ends_with('/')) text.remove_suffix(1);
    for (;;) {
        auto slash = text.rfind('/');
        std::string_view seg = slash == std::string_view::npos ? text : text.substr(slash + 1);
        // An empty segment ends the walk from the right: "/a/b" gives a and b, while "a//b" gives
        // b alone.
        if (seg.empty()) break;
        out.push_back(seg);
        if (slash == std::string_view::npos) break;
        text = text.substr(0, slash);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::string MakeFullPath(std::string_view out_dir, std::string_view expanded, std::string_view ext,
                         std::string_view default_name, const Transliterator& tr) {
    auto segments = SplitPathSegments(expanded);
    // default_name is joined as it stands because MakeDefaultFileName has already appended the
    // extension.
    if (segments.empty()) return JoinPath(out_dir, default_name);
    std::string path(out_dir);
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const bool last = k + 1 == segments.size();
        std::string seg = CleanPathSegment(segments[k], tr);
        if (last) {
            seg = ShortenSegment(std::move(seg), kMaxSegmentBytes - std::min(ext.size(), kMaxSegmentBytes - 1));
            seg.append(ext);
        } else {
            seg = ShortenSegment(std::move(seg), kMaxSegmentBytes);
        }
        if (path.empty() || path.back() != '/') path += '/';
        path += seg;
    }
    return path;
}

std::string BuildOutputPath(const OutputNameParams& p) {
    std::string dir = MakeOutputDir(p.destination, p.rel_dir, p.no_dirs);
    std::string default_name = MakeDefaultFileName(p.source_name, p.ext, p.transliterate);
    if (p.expanded.empty()) return JoinPath(dir, default_name);
    return MakeFullPath(dir, p.expanded, p.ext, default_name, p.transliterate);
}

}  // namespace zevo::convert
