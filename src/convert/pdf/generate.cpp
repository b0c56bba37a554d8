#include "convert/pdf/generate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "common/files.h"
#include "common/paths.h"
#include "content/writer_state.h"
#include "convert/pdf/document.h"
#include "convert/pdf/layout/prelayout.h"
#include "convert/pdf/metadata.h"
#include "convert/pdf/styles/resolver.h"

namespace zevo::convert::pdf {

namespace ulog = utils::log;

common::Result<pdfPageSize> pageSizePoints(const config::ScreenConfig& screen) {
    if (screen.Width <= 0) return common::Failf("invalid pdf screen width: {}", screen.Width);
    if (screen.Height <= 0) return common::Failf("invalid pdf screen height: {}", screen.Height);
    if (screen.DPI <= 0) return common::Failf("invalid pdf screen dpi: {}", screen.DPI);
    const double dpi = static_cast<double>(screen.DPI);
    return pdfPageSize{72 * static_cast<double>(screen.Width) / dpi, 72 * static_cast<double>(screen.Height) / dpi};
}

void writePDFParsedStylesheetDebug(const content::Content* c, const styles::pdfStyleResolver* styles,
                                   const ulog::Logger& log) {
    if (c == nullptr || styles == nullptr || !c->Debug || c->WorkDir.empty() || !styles->hasParsedStylesheet) return;
    if (auto s = common::WriteFile(c->WorkDir + "/book.stylesheet.css", styles->parsedStylesheetCSS, 0644); !s) {
        log.Warn("Failed to write parsed stylesheet for debug", {ulog::Err(s.error())});
    }
}

namespace {

// The output file, opened with the first bytes the document hands over (a book that
// fails before writes nothing) and written as they come; the first failure is kept and
// ends the writing. What a failed write leaves is the caller's temporary file to remove.
class pdfOutputFile {
public:
    explicit pdfOutputFile(const std::string& path) : path_(path) {}
    ~pdfOutputFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    pdfOutputFile(const pdfOutputFile&) = delete;
    pdfOutputFile& operator=(const pdfOutputFile&) = delete;

    common::Status write(std::string_view data) {
        if (!failure_ && fd_ < 0) {
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd_ < 0) failure_ = common::ErrnoError("open", path_, errno);
        }
        if (!failure_) {
            if (auto s = common::WriteAll(fd_, data, path_); !s) {
                failure_ = s.error();
            } else {
                written_ += data.size();
            }
        }
        if (failure_) return common::Fail(*failure_);
        return common::Ok();
    }
    // Closes the finished file and keeps it.
    common::Status close() {
        if (fd_ < 0) return write({});
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return common::Fail(common::ErrnoError("close", path_, errno));
        return common::Ok();
    }
    const std::optional<common::Error>& failure() const { return failure_; }
    std::size_t written() const { return written_; }

private:
    const std::string& path_;
    int fd_ = -1;
    std::size_t written_ = 0;
    std::optional<common::Error> failure_;
};

}  // namespace

common::Status Generate(const common::Context& ctx, const content::Content& c, const std::string& tempPath,
                        const std::string& finalPath, const config::DocumentConfig& cfg, const ulog::Logger& log) {
    return GenerateWith(defaultPDFWriterSteps(), ctx, c, tempPath, finalPath, cfg, log);
}

common::Status GenerateWith(const pdfWriterSteps& steps, const common::Context& ctx, const content::Content& c,
                            const std::string& tempPath, const std::string& finalPath,
                            const config::DocumentConfig& cfg, const ulog::Logger& log) {
    if (auto s = ctx.Err(); !s) return s;

    const config::ScreenConfig& screen = cfg.Images.Screen;
    auto size = pageSizePoints(screen);
    if (!size) return common::Fail(size.error());
    auto frame = cfg.PDF.PageFramePoints(screen);
    if (!frame) return common::Fail(frame.error());

    content::WriterState st(c);
    auto plan = steps.collectPDFContent(&st, &cfg);
    if (!plan) return common::Fail(common::Error::Wrap(plan.error(), "collect pdf content"));

    auto tracer = steps.newPDFStyleTracer("");
    if (c.Debug) tracer = steps.newPDFStyleTracer(c.WorkDir);

    const auto sheets = steps.parsePDFStylesheets(c.Book.get(), log);
    auto resolver = steps.newPDFStyleResolverFromParsed(sheets, tracer, log);
    writePDFParsedStylesheetDebug(&c, resolver.get(), log);

    model::pdfDocumentSpec spec;
    spec.Title = bookTitle(&c, &cfg, log);
    spec.Author = bookAuthors(&c, &cfg, log);
    spec.Subject = bookSubject(&c);
    spec.Keywords = bookKeywords(&c);
    spec.XMP = pdfXMPMetadata(&c, &cfg, spec.Title, spec.Subject, spec.Keywords, log);
    spec.Hyphenator = pdfHyphenator(&c, log);
    spec.Fonts = steps.newPDFFontRegistryFromParsed(sheets, log);

    spec.PageWidth = size->Width;
    spec.PageHeight = size->Height;
    spec.PageFrameWidth = *frame;
    spec.ScreenWidthPx = screen.Width;
    spec.ScreenHeightPx = screen.Height;
    spec.ScreenDPI = screen.DPI;
    spec.Blocks = std::move(plan->Blocks);
    spec.TOC = std::move(plan->TOC);
    spec.PrintedFootnotes = std::move(plan->PrintedFootnotes);
    spec.DebugPlan = std::move(plan->DebugPlan);
    spec.Content = &c;
    spec.State = &st;
    spec.Styles = std::move(resolver);
    spec.Images = &c.ImagesIndex;
    spec.CoverID = c.CoverID;
    spec.ImageConfig = cfg.Images;
    spec.LayoutWorkers = layout::pdfDefaultLayoutWorkers();
    spec.Debug = c.Debug;
    spec.WorkDir = c.WorkDir;
    // Beside the output file: the same file system, room for what is written there.
    spec.SpoolDir = common::DirName(tempPath);
    spec.Log = log;

    // The blocks, the contents, the printed notes, the styles and the metadata are made:
    // nothing from here on reads the bodies, the binaries or the id index (a table block
    // holds its table, the images are prepared ones), so the driver may let them go
    // before the book is laid out. A debug run keeps the whole book.
    if (!c.Debug && c.OnBodiesRead) c.OnBodiesRead();

    // The file is written as it is made, so that it is never held whole in memory.
    pdfOutputFile out(tempPath);
    auto bytes = buildPDFDocument(std::move(spec), steps, [&out](std::string_view data) { return out.write(data); });
    if (out.failure()) return common::Fail(common::Error::Wrap(*out.failure(), "write pdf"));
    if (!bytes) return common::Fail(common::Error::Wrap(bytes.error(), "build pdf"));
    if (auto s = out.close(); !s) return common::Fail(common::Error::Wrap(s.error(), "write pdf"));

    const std::string& file = finalPath.empty() ? tempPath : finalPath;
    if (tempPath != file) {
        log.Debug("Writing PDF", {ulog::String("file", file), ulog::Float("page_width_pt", size->Width),
                                  ulog::Float("page_height_pt", size->Height),
                                  ulog::Int("bytes", static_cast<std::int64_t>(out.written())),
                                  ulog::String("temporary_file", tempPath)});
    } else {
        log.Debug("Writing PDF", {ulog::String("file", file), ulog::Float("page_width_pt", size->Width),
                                  ulog::Float("page_height_pt", size->Height),
                                  ulog::Int("bytes", static_cast<std::int64_t>(out.written()))});
    }
    return common::Ok();
}

}  // namespace zevo::convert::pdf
