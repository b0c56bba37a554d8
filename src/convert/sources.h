// Source resolution: turns SOURCE (a book file, a directory tree, a ZIP archive, or a
// path inside an archive) into books and hands each one to a callback, collecting
// the failures of a batch into one error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "archive/codepage.h"
#include "common/context.h"
#include "common/error.h"
#include "convert/encoding.h"
#include "convert/reader.h"
#include "utils/log/log.h"

namespace zevo::convert {

// The largest book an archive entry may inflate to.
inline constexpr std::uint64_t kMaxArchiveBookSize = std::uint64_t{1} << 30;

// One book found in SOURCE, valid for the duration of the callback.
struct BookSource {
    // The source name: what preparation records and output naming derives names and
    // folders from (the base name of a single file, the path below the walked
    // folder, an archive entry's name below the archive's folder).
    std::string name;
    // The folder part of name ("" when it has none): where below DESTINATION the
    // output goes unless folders are dropped.
    std::string rel_dir;
    std::string path;         // the book file, or the archive that holds the book
    std::string entry;        // the entry's stored name inside the archive; empty for a file
    std::string destination;  // DESTINATION for this book (with an exact output file: its folder)
    std::string output_file;  // the exact output path, or empty
    SrcEncoding encoding = encUnknown;
    // The book's bytes, decoded to UTF-8 without the mark when the source has one.
    Reader* reader = nullptr;
};

// Converts one book; its error is that book's failure.
using BookFn = std::function<common::Status(const common::Context& ctx, BookSource& book)>;

struct IntakeOptions {
    // Forced character set for archive entry names that are not UTF-8, or none.
    const archive::CodePage* code_page = nullptr;
    // The driver's "convert" logger.
    utils::log::Logger log;
    // Archive entries larger than this (declared or inflated) fail as books.
    std::uint64_t max_archive_book_size = kMaxArchiveBookSize;
};

// The general resolution of an absolute, clean SOURCE into DESTINATION.
common::Status ProcessSource(const common::Context& ctx, std::string_view source, std::string_view destination,
                             const IntakeOptions& opts, const BookFn& convert);

// The resolution for an exact output file: SOURCE must lead to exactly one book
// (a book file, or an archive path selecting one book entry).
common::Status ProcessOutputFile(const common::Context& ctx, std::string_view source, std::string_view output_file,
                                 const IntakeOptions& opts, const BookFn& convert);

// Batch walks: every book and archive below dir; every book of an archive whose
// stored name begins with path_in_archive. rel_dir is the archive's folder relative
// to a walked folder (with its leading "/"), or "" for an archive given as SOURCE.
common::Status ProcessDir(const common::Context& ctx, const std::string& dir, std::string_view destination,
                          const IntakeOptions& opts, const BookFn& convert);
common::Status ProcessArchive(const common::Context& ctx, const std::string& archive_path,
                              std::string_view path_in_archive, std::string_view rel_dir,
                              std::string_view destination, const IntakeOptions& opts, const BookFn& convert);

}  // namespace zevo::convert
