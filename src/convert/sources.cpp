/*
 * Resolves a path to the books it leads to and hands each one to a callback as a BookSource.
 * FindHead first splits the path into the part that exists on disk and the rest. The head's kind
 * then decides the route: directory walk, archive walk or single book file. All routes end in
 * ConvertBookFile or ConvertArchiveEntry, which open the bytes, pick a reader, run the callback
 * and close again. Batch walks carry on past a failed book and join the failures into one error at
 * the end, while cancellation ends them at once.
 */
#include "convert/sources.h"

#include <cerrno>
#include <sys/stat.h>
#include <vector>

#include "common/quote.h"
#include "convert/dirwalk.h"
#include "convert/naming.h"
#include "convert/paths.h"
#include "convert/recognize.h"

namespace zevo::convert {
namespace log = utils::log;
using common::Error;
using common::Fail;
using common::Ok;
using common::Quote;
using common::Status;

namespace {

// A conversion's result with the failure to close its source joined to it.
Status WithClose(Status converted, Status closed, std::string_view close_context) {
    // Four outcomes: a good close leaves the conversion's result as it is, a bad close alone
    // becomes the error, and when both fail the conversion's error stands first in the joined one.
    if (closed) return converted;
    Error close_err = Error::Wrap(closed.error(), close_context);
    if (converted) return Fail(close_err);
    return Fail(Error::Join({converted.error(), close_err}));
}

BookSource MakeSource(std::string name, std::string path, std::string entry, std::string_view destination,
                      std::string_view output_file, SrcEncoding kind, Reader* reader) {
    BookSource b;
    // This has to come before the move below, which leaves the parameter's content unspecified.
    b.rel_dir = RelativeDir(name);
    b.name = std::move(name);
    b.path = std::move(path);
    b.entry = std::move(entry);
    b.destination = std::string(destination);
    b.output_file = std::string(output_file);
    b.encoding = kind;
    b.reader = reader;
    return b;
}

// Opens a book file, converts it and closes it. open_context, when given, wraps an
// open failure.
Status ConvertBookFile(const common::Context& ctx, const std::string& path, std::string name,
                       std::string_view destination, std::string_view output_file, SrcEncoding kind,
                       const BookFn& convert, std::string_view open_context) {
    auto f = FileReader::Open(path);
    // An empty context passes the open error on bare. ConvertSourceFile relies on this because it
    // wraps every failure with the path itself, while ProcessDir asks for "open file".
    if (!f) return Fail(open_context.empty() ? f.error() : Error::Wrap(f.error(), open_context));
    auto reader = SelectReader(*f, kind);
    BookSource book = MakeSource(std::move(name), path, "", destination, output_file, kind, reader.get());
    Status converted = convert(ctx, book);
    // The reader was made over the file, so it is destroyed before the file is closed. From here
    // on book.reader dangles and must not be used.
    reader.reset();
    return WithClose(std::move(converted), f->Close(), "close file");
}

// Opens an archive entry (refusing one larger than a book may be), converts it and
// closes it.
Status ConvertArchiveEntry(const common::Context& ctx, const archive::Archive& ar, const archive::Entry& entry,
                           SrcEncoding kind, std::string name, std::string_view destination,
                           std::string_view output_file, const IntakeOptions& opts, const BookFn& convert) {
    auto stream = ar.OpenEntry(entry, opts.max_archive_book_size);
    if (!stream) return Fail(Error::Wrap(stream.error(), "open archive entry"));
    // Takes over the stream and is declared before the reader made over it, so an early exit also
    // destroys the two in the right order.
    EntryReader entry_reader(std::move(*stream));
    auto reader = SelectReader(entry_reader, kind);
    // The book's path is the archive's own and its entry is the stored name. The name passed in
    // may differ from both, since ProcessArchive builds it from the decoded name and the archive's
    // folder.
    BookSource book = MakeSource(std::move(name), ar.Path(), entry.name, destination, output_file, kind, reader.get());
    Status converted = convert(ctx, book);
    reader.reset();
    return WithClose(std::move(converted), entry_reader.Close(), "close archive entry");
}

// The recognition failure of a file or entry named as a book.
Error NotABook(const BookCheck& check) { return Error("not recognized as FB2 book: " + check.reason); }

// The reason appended to a refusal of SOURCE, when there is one.
std::string Because(const BookCheck& check) { return check.reason.empty() ? "" : ": " + check.reason; }

// The longest existing head of SOURCE.
struct Head {
    std::string head;
    std::string rest;  // the part of SOURCE after the head: "" or beginning with "/"
    bool cut = false;  // a part of SOURCE did not exist
    struct stat st{};
};

// Tries the whole path, then cuts one component at a time from the end until stat succeeds. With a
// file "/b/x.zip", the source "/b/x.zip/d/a.fb2" fails twice and gives the head "/b/x.zip", the
// rest "/d/a.fb2" and cut set.
common::Result<Head> FindHead(const common::Context& ctx, std::string_view source) {
    Head h;
    h.head = std::string(source);
    for (;;) {
        if (auto st = ctx.Err(); !st) return Fail(st.error());
        // The cut below leaves a "/" at the end. It has to go, because stat refuses a regular
        // file's name followed by a slash, and because rfind would find that same slash again and
        // the loop would not advance. The size test keeps a lone "/" whole.
        if (h.head.size() > 1 && h.head.back() == '/') h.head.pop_back();
        // stat follows symbolic links, so a link counts as the file or folder it points to.
        if (::stat(h.head.c_str(), &h.st) == 0) break;
        auto slash = h.head.rfind('/');
        // Nothing is left to cut but the root or a bare relative name. The root is thus not
        // offered as the head of a missing path: "/none" is reported as not found.
        if (slash == std::string::npos || slash == 0)
            return common::Failf("input source was not found ({})", source);
        h.head.resize(slash + 1);
        h.cut = true;
    }
    // The head was only ever shortened from its end, so it is still a prefix of the source and its
    // length marks where the rest begins. "/b/dir/" gives the rest "/" without cut being set.
    h.rest = std::string(source.substr(h.head.size()));
    return h;
}

std::string_view DropLeadingSlash(std::string_view s) {
    if (s.starts_with('/')) s.remove_prefix(1);
    return s;
}

// SOURCE naming one book file: converted under its base name; every failure is
// wrapped with the file.
Status ConvertSourceFile(const common::Context& ctx, const std::string& path, SrcEncoding kind,
                         std::string_view destination, std::string_view output_file, const BookFn& convert) {
    auto st = ConvertBookFile(ctx, path, std::string(BaseName(path)), destination, output_file, kind, convert, "");
    if (!st) return Fail(common::Wrapf(st.error(), "unable to process file {}", Quote(path)));
    return Ok();
}

}  // namespace

Status ProcessSource(const common::Context& ctx, std::string_view source, std::string_view destination,
                     const IntakeOptions& opts, const BookFn& convert) {
    auto found = FindHead(ctx, source);
    if (!found) return Fail(found.error());
    const Head& h = *found;

    if (S_ISDIR(h.st.st_mode)) {
        // The folder exists but something below it does not: "/books/none.fb2" with only "/books"
        // present ends here. Without this test a mistyped file name would convert the whole
        // folder.
        if (h.cut) return common::Failf("input source was not found ({}) => ({})", h.head, h.rest);
        auto st = ProcessDir(ctx, h.head, destination, opts, convert);
        if (!st) return Fail(Error::Wrap(st.error(), "unable to process directory"));
        return Ok();
    }
    if (!S_ISREG(h.st.st_mode)) return common::Failf("unexpected path mode for ({}) => ({})", h.head, h.rest);

    // Archives are tested before books because only an archive may have a rest: its cut part is a
    // path inside it, not an error.
    auto is_archive = IsArchiveFile(h.head);
    if (!is_archive) return Fail(Error::Wrap(is_archive.error(), "unable to check archive type"));
    if (*is_archive) {
        auto st = ProcessArchive(ctx, h.head, DropLeadingSlash(h.rest), "", destination, opts, convert);
        if (!st) return Fail(Error::Wrap(st.error(), "unable to process archive"));
        return Ok();
    }

    auto book = IsBookFile(h.head);
    if (!book) return Fail(Error::Wrap(book.error(), "unable to check file type"));
    // A cut here means the path goes on below a regular file that is no archive, so it is refused
    // even if that file is itself a book.
    if (book->is_book && !h.cut) return ConvertSourceFile(ctx, h.head, book->encoding, destination, "", convert);
    return common::Failf("input was not recognized as FB2 book ({}){}", h.head, Because(*book));
}

namespace {

// Works in two passes: the walk only gathers the books, and conversion starts once exactly one is
// known. With none or several, the callback is not called and no output is begun.
Status ProcessSingleBookArchive(const common::Context& ctx, const std::string& archive_path,
                                std::string_view path_in_archive, std::string_view output_file,
                                const IntakeOptions& opts, const BookFn& convert) {
    auto ar = archive::Archive::Open(archive_path, opts.code_page);
    if (!ar) return Fail(ar.error());
    std::vector<std::pair<const archive::Entry*, SrcEncoding>> books;
    auto walked = ar->Walk(path_in_archive, [&](archive::Archive& a, const archive::Entry& e) -> Status {
        if (auto st = ctx.Err(); !st) return st;
        auto check = IsBookInArchive(a, e);
        // Stricter than ProcessArchive, which warns and goes on: an entry that can't be checked
        // might be a second book, so the count could not be relied on.
        if (!check) return Fail(check.error());
        // The entry's address is used after the walk, so this relies on the entries living in the
        // archive object, which stays open and unmoved until the conversion returns.
        if (check->is_book) books.emplace_back(&e, check->encoding);
        else if (!check->reason.empty())
            opts.log.Warn("Skipping file in archive", {log::String("archive", archive_path),
                                                       log::String("path", e.name), log::Err(NotABook(*check))});
        return Ok();
    });
    if (!walked) return walked;
    if (books.empty()) return common::Failf("no FB2 books found in archive path {}", Quote(path_in_archive));
    if (books.size() > 1)
        return common::Failf("--output-file requires archive SOURCE to resolve to one FB2 book, found {}",
                             books.size());
    const archive::Entry& entry = *books.front().first;
    // The exact output file names the book, so the stored name serves as its source name.
    return ConvertArchiveEntry(ctx, *ar, entry, books.front().second, entry.name, DirName(output_file), output_file,
                               opts, convert);
}

}  // namespace

// Makes the same decisions as ProcessSource but accepts one book only. The folder of the output
// file is passed on as the destination, next to the exact path.
Status ProcessOutputFile(const common::Context& ctx, std::string_view source, std::string_view output_file,
                         const IntakeOptions& opts, const BookFn& convert) {
    auto found = FindHead(ctx, source);
    if (!found) return Fail(found.error());
    const Head& h = *found;

    if (S_ISDIR(h.st.st_mode)) {
        // Tested before the general refusal of directories so that a missing path is reported as
        // missing, not as a folder.
        if (h.cut) return common::Failf("input source was not found ({}) => ({})", h.head, h.rest);
        return common::Failf("--output-file requires SOURCE to resolve to a single FB2 book, not a directory");
    }
    if (!S_ISREG(h.st.st_mode)) return common::Failf("unexpected path mode for ({}) => ({})", h.head, h.rest);

    auto is_archive = IsArchiveFile(h.head);
    if (!is_archive) return Fail(Error::Wrap(is_archive.error(), "unable to check archive type"));
    if (*is_archive) {
        auto st = ProcessSingleBookArchive(ctx, h.head, DropLeadingSlash(h.rest), output_file, opts, convert);
        if (!st) return Fail(Error::Wrap(st.error(), "unable to process archive"));
        return Ok();
    }

    auto book = IsBookFile(h.head);
    if (!book) return Fail(Error::Wrap(book.error(), "unable to check file type"));
    if (book->is_book && !h.cut)
        return ConvertSourceFile(ctx, h.head, book->encoding, DirName(output_file), output_file, convert);
    return common::Failf("input was not recognized as a single FB2 book ({}){}", h.head, Because(*book));
}

// Paths that can't be read or checked are logged and left out of the result; only archives and
// books whose processing fails make the call fail. The walk's callback therefore returns an error
// just for cancellation and Ok for everything else.
Status ProcessDir(const common::Context& ctx, const std::string& dir, std::string_view destination,
                  const IntakeOptions& opts, const BookFn& convert) {
    const log::Logger& lg = opts.log;
    // Counts the loose books found, whether or not they convert. Books inside archives are counted
    // by ProcessArchive.
    int books = 0;
    std::vector<Error> failures;
    auto walked = WalkDir(dir, [&](const std::string& path, const struct stat* st, const Error* err) -> Status {
        if (auto c = ctx.Err(); !c) return c;
        // Has to come before st is looked at: the entry's status is used only once an error is
        // ruled out.
        if (err != nullptr) {
            lg.Warn("Skipping path", {log::String("path", path), log::Err(*err)});
            return Ok();
        }
        if (!S_ISREG(st->st_mode)) return Ok();
        // The path below the walked folder, with its leading "/".
        const std::string rel = dir == "/" ? path : path.substr(dir.size());

        auto is_archive = IsArchiveFile(path);
        if (!is_archive) {
            lg.Warn("Skipping file", {log::String("file", path), log::Err(is_archive.error())});
            return Ok();
        }
        if (*is_archive) {
            // The empty inner path selects the whole archive. Its folder below the walked one goes
            // along, so that its books keep their place in the tree.
            auto r = ProcessArchive(ctx, path, "", DirName(rel), destination, opts, convert);
            if (!r) {
                if (ctx.Canceled()) return ctx.Err();  // the cancellation, not a failure of this one
                lg.Error("Unable to process archive", {log::String("file", path), log::Err(r.error())});
                failures.push_back(common::Wrapf(r.error(), "unable to process archive {}", Quote(path)));
            }
            return Ok();
        }

        auto book = IsBookFile(path);
        if (!book) {
            lg.Warn("Skipping file", {log::String("file", path), log::Err(book.error())});
            return Ok();
        }
        if (!book->is_book) {
            // A file named as a book that is not one is worth a warning: the user
            // expects it converted.
            if (!book->reason.empty())
                lg.Warn("Skipping file", {log::String("file", path), log::Err(NotABook(*book))});
            else
                lg.Debug("Skipping file, not recognized as book or archive", {log::String("file", path)});
            return Ok();
        }
        ++books;
        // With the folder "/books", the file "/books/a/b.fb2" has rel "/a/b.fb2" and gets the
        // source name "a/b.fb2", from which its relative folder is derived.
        auto r = ConvertBookFile(ctx, path, std::string(DropLeadingSlash(rel)), destination, "", book->encoding,
                                 convert, "open file");
        if (!r) {
            if (ctx.Canceled()) return ctx.Err();  // the cancellation, not a failure of this one
            lg.Error("Unable to process file", {log::String("file", path), log::Err(r.error())});
            failures.push_back(common::Wrapf(r.error(), "unable to process file {}", Quote(path)));
        }
        return Ok();
    });
    // A stopped walk returns its own error and drops the failures gathered so far; each of those
    // was already logged when it happened.
    if (!walked) return walked;
    if (!failures.empty()) return Fail(Error::Join(std::move(failures)));
    if (books == 0) lg.Debug("Nothing to process", {log::String("dir", dir)});
    return Ok();
}

// Follows the same policy as ProcessDir for the entries of one archive: doubtful entries are
// logged and skipped, failed books are gathered, and cancellation ends the walk. The archive
// object lives until the return, so entries stay usable throughout.
Status ProcessArchive(const common::Context& ctx, const std::string& archive_path, std::string_view path_in_archive,
                      std::string_view rel_dir, std::string_view destination, const IntakeOptions& opts,
                      const BookFn& convert) {
    const log::Logger& lg = opts.log;
    auto ar = archive::Archive::Open(archive_path, opts.code_page);
    if (!ar) return Fail(ar.error());
    int books = 0;
    std::vector<Error> failures;
    auto walked = ar->Walk(path_in_archive, [&](archive::Archive& a, const archive::Entry& e) -> Status {
        if (auto c = ctx.Err(); !c) return c;
        auto check = IsBookInArchive(a, e);
        if (!check) {
            lg.Warn("Skipping file in archive",
                    {log::String("archive", archive_path), log::String("path", e.name), log::Err(check.error())});
            return Ok();
        }
        if (!check->is_book) {
            if (!check->reason.empty())
                lg.Warn("Skipping file in archive", {log::String("archive", archive_path), log::String("path", e.name),
                                                     log::Err(NotABook(*check))});
            else
                lg.Debug("Skipping file, not recognized as book",
                         {log::String("archive", archive_path), log::String("file", e.name)});
            return Ok();
        }
        ++books;
        // Only worth a warning when a character set was forced. The book is still converted, under
        // whatever display name the entry offers.
        if (e.decode_failed && opts.code_page != nullptr)
            lg.Warn("Unable to convert name in archive from specified encoding",
                    {log::String("charset", opts.code_page->Name()), log::String("path", e.name),
                     log::Err(e.decode_error)});
        // Only the archive's folder goes in front of the entry's name; the archive's own file name
        // takes no part, so books of two archives in one folder share the same relative folder.
        std::string name = JoinPath(rel_dir, e.DisplayName());
        auto r = ConvertArchiveEntry(ctx, a, e, check->encoding, std::move(name), destination, "", opts, convert);
        if (!r) {
            if (ctx.Canceled()) return ctx.Err();  // the cancellation, not a failure of this one
            lg.Error("Unable to process file in archive",
                     {log::String("archive", archive_path), log::String("file", e.name), log::Err(r.error())});
            // Messages use the stored entry name, not the display name given to the book.
            failures.push_back(common::Wrapf(r.error(), "unable to process file {} in archive {}", Quote(e.name),
                                             Quote(archive_path)));
        }
        return Ok();
    });
    if (!walked) return walked;
    if (!failures.empty()) return Fail(Error::Join(std::move(failures)));
    if (books == 0) lg.Debug("Nothing to process", {log::String("archive", archive_path)});
    return Ok();
}

}  // namespace zevo::convert
