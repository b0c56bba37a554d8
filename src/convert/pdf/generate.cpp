#include "convert/pdf/generate.h"

#include "common/files.h"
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
    spec.Log = log;

    // The blocks, the contents, the printed notes, the styles and the metadata are made:
    // nothing from here on reads the bodies, the binaries or the id index (a table block
    // holds its table, the images are prepared ones), so the driver may let them go
    // before the book is laid out. A debug run keeps the whole book.
    if (!c.Debug && c.OnBodiesRead) c.OnBodiesRead();

    auto bytes = buildPDFDocument(std::move(spec), steps);
    if (!bytes) return common::Fail(common::Error::Wrap(bytes.error(), "build pdf"));

    const std::string& file = finalPath.empty() ? tempPath : finalPath;
    if (tempPath != file) {
        log.Debug("Writing PDF", {ulog::String("file", file), ulog::Float("page_width_pt", size->Width),
                                  ulog::Float("page_height_pt", size->Height),
                                  ulog::Int("bytes", static_cast<std::int64_t>(bytes->size())),
                                  ulog::String("temporary_file", tempPath)});
    } else {
        log.Debug("Writing PDF", {ulog::String("file", file), ulog::Float("page_width_pt", size->Width),
                                  ulog::Float("page_height_pt", size->Height),
                                  ulog::Int("bytes", static_cast<std::int64_t>(bytes->size()))});
    }
    if (auto s = common::WriteFile(tempPath, *bytes, 0644); !s) {
        return common::Fail(common::Error::Wrap(s.error(), "write pdf"));
    }
    return common::Ok();
}

}  // namespace zevo::convert::pdf
