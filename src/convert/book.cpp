// One book's road through the driver.
#include <cxxabi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>

#include "common/formats.h"
#include "common/panic.h"
#include "common/paths.h"
#include "content/prepare.h"
#include "convert/driver.h"
#include "convert/naming.h"
#include "fb2/pool.h"
#include "fb2/templates.h"
#include "fb2/transliterate.h"
#include "state/local_env.h"
#include "utils/filepub/publish.h"

namespace zevo::convert {
namespace log = utils::log;
using common::Error;
using common::Fail;
using common::Ok;
using common::Status;

namespace {

// The record slabs kept between books (a small book's model fits in them).
constexpr std::size_t kRecordSlack = std::size_t{4} << 20;

// What the summary record reports about a book, filled in as the road goes on.
struct Progress {
    std::string to;      // the output path, once known
    std::string ref_id;  // the document id, once prepared
};

// Removes the book's work directory with everything in it when the road ends.
class WorkDirCleanup {
public:
    explicit WorkDirCleanup(std::string dir) : dir_(std::move(dir)) {}
    ~WorkDirCleanup() {
        if (dir_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    WorkDirCleanup(const WorkDirCleanup&) = delete;
    WorkDirCleanup& operator=(const WorkDirCleanup&) = delete;

private:
    std::string dir_;
};

// Removes the temporary output and, unless they were published, whatever the writer
// staged beside it. After a publication the name is gone already, or is a second
// link to the published file.
class TempFileCleanup {
public:
    TempFileCleanup(std::string path, const Writer* writer) : path_(std::move(path)), writer_(writer) {}
    ~TempFileCleanup() {
        ::unlink(path_.c_str());
        if (!companions_published_ && writer_ != nullptr && writer_->discard_companions)
            writer_->discard_companions(path_);
    }
    TempFileCleanup(const TempFileCleanup&) = delete;
    TempFileCleanup& operator=(const TempFileCleanup&) = delete;

    void CompanionsPublished() { companions_published_ = true; }

private:
    std::string path_;
    const Writer* writer_;
    bool companions_published_ = false;
};

// The output path from the destination, the source name and the name template.
std::string OutputPath(state::LocalEnv& env, const content::Content& c, const BookSource& book,
                       common::OutputFmt format) {
    const config::DocumentConfig& cfg = env.Cfg.Document;
    std::string expanded;
    if (!cfg.OutputNameTemplate.empty()) {
        auto e = fb2::ExpandTemplateMetainfo(*c.Book, "output_name_template", cfg.OutputNameTemplate, c.SrcName,
                                             format);
        if (e)
            expanded = std::move(*e);
        else
            env.Log.Warn("Unable to prepare output filename", {log::Err(e.error())});
    }
    OutputNameParams p;
    p.destination = book.destination;
    p.rel_dir = book.rel_dir;
    p.source_name = book.name;
    p.ext = common::Traits(format).Extension;
    p.no_dirs = env.NoDirs;
    p.expanded = expanded;
    if (cfg.FileNameTransliterate) p.transliterate = [](std::string_view s) { return fb2::MakeSlug(s); };
    return BuildOutputPath(p);
}

Status ConvertBook(const common::Context& ctx, state::LocalEnv& env, BookSource& book, common::OutputFmt format,
                   const WriterTable& writers, const log::Logger& lg, Progress& progress) {
    content::BookInput input;
    if (auto read = ReadAll(*book.reader, input.Data); !read)
        return Fail(common::Wrapf(read.error(), "unable to parse fb2 source ({})", book.name));
    input.BOMDecoded = book.encoding != encUnknown;
    input.SrcName = book.name;
    // Stylesheets may load local files only from beside a book read from a plain file.
    if (book.entry.empty()) input.BookDir = common::DirName(book.path);
    auto prepared = content::Prepare(ctx, std::move(input), format, lg);
    if (!prepared) return Fail(common::Wrapf(prepared.error(), "unable to parse fb2 source ({})", book.name));
    std::unique_ptr<content::Content> c = std::move(*prepared);

    // With a debug report the directory is archived and removed when the report closes.
    std::optional<WorkDirCleanup> work_dir;
    if (!env.Rpt.Active()) work_dir.emplace(c->WorkDir);

    progress.ref_id = c->Book->Description.DocumentInfo.ID;

    std::string out = OutputPath(env, *c, book, format);
    if (!book.output_file.empty()) out = book.output_file;
    progress.to = out;

    // Only a file (or a symbolic link, which is replaced, not followed) is ever
    // overwritten; publishing checks again at the moment it replaces it.
    struct stat st{};
    if (::lstat(out.c_str(), &st) == 0) {
        if (!env.Overwrite) return common::Failf("output file already exists: {}", out);
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return common::Failf("output path exists and is not a regular file: {}", out);
        lg.Warn("Overwriting existing file", {log::String("file", out)});
    } else if (errno != ENOENT) {
        return Fail(common::ErrnoError("stat", out, errno));
    }

    if (auto made = common::MkdirAll(common::DirName(out), 0755); !made)
        return Fail(Error::Wrap(made.error(), "unable to create output directory"));

    const Writer* writer = writers.Find(c->OutputFormat);
    auto temp = utils::filepub::ReserveTempFile(out);
    if (!temp) return Fail(Error::Wrap(temp.error(), "unable to create temporary output file"));
    TempFileCleanup temp_cleanup(*temp, writer);

    if (writer == nullptr)
        return Fail(Error::Wrap(common::Errorf("unsupported output format: {}", common::String(c->OutputFormat)),
                                "unable to generate output"));
    // Nothing here reads the book after its writer (the document id and the work
    // directory are copied above): the writer may have the bodies let go once read,
    // whole or a part at a time.
    c->OnBodiesRead = [book = c.get()] { book->ReleaseBodies(); };
    c->OnBodyPartRead = [book = c.get()](content::Content::BodyPart part) { book->ReleaseBodyPart(part); };
    if (auto made = writer->generate(ctx, *c, *temp, out, env.Cfg.Document, env.Overwrite, lg); !made)
        return Fail(Error::Wrap(made.error(), "unable to generate output"));

    // An interrupt that came while the book was written leaves nothing published.
    if (auto s = ctx.Check("publish"); !s) return s;
    if (auto pub = utils::filepub::Publish(*temp, out, env.Overwrite); !pub)
        return Fail(Error::Wrap(pub.error(), "unable to publish output file"));
    if (writer->publish_companions) {
        if (auto pub = writer->publish_companions(*temp, out, env.Overwrite); !pub)
            return Fail(Error::Wrap(pub.error(), "unable to publish output file"));
    }
    temp_cleanup.CompanionsPublished();

    // "book.kepub.epub" is stored with its last extension only.
    env.Rpt.StoreUnique("result-" + progress.ref_id + std::string(common::Extension(out)), out);
    return Ok();
}

}  // namespace

Status ProcessBook(const common::Context& ctx, BookSource& book, common::OutputFmt format, const WriterTable& writers,
                   const log::Logger& lg) {
    state::LocalEnv& env = state::EnvFrom(ctx);
    lg.Info("Conversion starting", {log::String("from", book.name)});
    const auto start = std::chrono::steady_clock::now();

    Progress progress;
    Status result = Ok();
    std::optional<std::string> panic_value;
    std::string stack;
    try {
        result = ConvertBook(ctx, env, book, format, writers, lg, progress);
    } catch (const abi::__forced_unwind&) {
        throw;  // thread cancellation must go on unwinding
    } catch (const common::Panic& p) {
        panic_value = p.Message();
        stack = p.Stack();
    } catch (const std::exception& e) {
        // A library or runtime failure (bad allocation, out-of-range access) is as
        // much a program fault as a panic, and ends only this book.
        panic_value = e.what();
        stack = common::CaptureStack();
    } catch (...) {
        panic_value = "unknown exception";
        stack = common::CaptureStack();
    }
    // The book's records are gone with it: the slabs they left wholly free go back, but
    // for a few kept for the next book.
    fb2::TrimRecordPool(kRecordSlack);
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);

    if (panic_value) {
        lg.Error("Conversion ended with panic", {log::String("panic", *panic_value), log::Duration("elapsed", elapsed),
                                                 log::String("to", progress.to), log::String("stack", stack)});
        return common::Failf("conversion panic: {}", *panic_value);
    }
    if (!result) {
        lg.Error("Conversion failed", {log::Duration("elapsed", elapsed), log::String("to", progress.to),
                                       log::String("ref_id", progress.ref_id), log::Err(result.error())});
        return result;
    }
    lg.Info("Conversion completed", {log::Duration("elapsed", elapsed), log::String("to", progress.to),
                                     log::String("ref_id", progress.ref_id)});
    return Ok();
}

}  // namespace zevo::convert
