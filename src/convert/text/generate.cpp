// The writer's entry points and the output order of a file.
#include "convert/text/generate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>

#include "common/files.h"
#include "common/formats.h"
#include "common/strings.h"
#include "convert/text/companions.h"
#include "convert/text/renderer.h"
#include "common/paths.h"

namespace zevo::convert::text {

namespace {

using common::Error;
using common::Fail;

// Renders a prepared book into a text sink, which is either a string or an open file. Render and
// Generate both go through RenderTo, which checks the input, sets up a fresh writer state and runs
// the renderer. The renderer builds the structure plan, lays out front matter, contents,
// annotation, units and endnotes, and spills held blocks to the sink between units, so that a long
// book need not stay in memory whole. Generate adds the output file, the staging folder for images
// and the cleanup after a failure.
bool IsTextFormat(common::OutputFmt f) { return common::Traits(f).Writer == common::FormatWriter::Text; }

}  // namespace

// The main renderer writes out what it holds once it passes this many bytes.
constexpr std::size_t kSpillBytes = 64 * 1024;

// Drops white space before the first visible text and holds back trailing white space until more
// text follows. Put("\nA \n") writes "A" and keeps " \n"; a following Put("B\n") writes " \n",
// then "B", and keeps "\n".
void TextSink::Put(std::string_view text) {
    if (text.empty()) return;
    const std::string_view core = common::TrimSpace(text);
    if (core.empty()) {
        // Blank text is only collected: it may turn out to be the end of the output.
        if (started_) pending_.append(text);
        return;
    }
    // The pointer difference relies on TrimSpace returning a view into text. The end offset
    // includes leading white space, which is kept once output has started.
    const std::size_t end = static_cast<std::size_t>(core.data() - text.data()) + core.size();
    if (started_) {
        if (!pending_.empty()) {
            write(pending_);
            pending_.clear();
        }
        write(text.substr(0, end));
    } else {
        write(core);
        started_ = true;
    }
    pending_.assign(text.substr(end));
}

void Renderer::spill(bool all) {
    // Nothing leaves while there is no sink or while blocks are pinned, and the all flag does not
    // override this.
    if (out_ == nullptr || pinned_ > 0) return;
    if (!all && blocks_.HeldBytes() < kSpillBytes) return;
    // This has to come before the write, since text that has gone to the sink can no longer be
    // altered.
    updateMarkdownBacklinkLocations();
    blocks_.WriteOut(*out_);
}

common::Status Renderer::Render(TextSink& out) {
    const content::Content& c = s_.c;
    out_ = &out;
    // The output's own name is the current file while the book is rendered.
    std::string& file = s_.st.CurrentFilename;
    // A copy is needed because the slot itself may be overwritten on the next line; the guard
    // below puts the old value back on every return, including errors and cancellation.
    std::string savedFile = file;
    if (std::string name = outputFilename(); !name.empty()) file = std::move(name);
    struct Restore {
        std::string& slot;
        std::string value;
        ~Restore() { slot = std::move(value); }
    } restore{file, std::move(savedFile)};

    const config::DocumentConfig& cfg = s_.cfg;
    // The plan's contents are made only for a contents page: on a book of many sections
    // they are a large part of what the rendering holds.
    const bool tocPage = cfg.TOCPage.Placement == common::TOCPagePlacementBefore ||
                         cfg.TOCPage.Placement == common::TOCPagePlacementAfter;
    auto plan = structure::BuildPlan(&c, tocPage);
    if (!plan) return Fail(Error::Wrap(plan.error(), "build text structure"));
    // This pass over the units fills the shared lookups before any unit is rendered, so rendering
    // sees the sections and body images of the whole book, not just those already passed.
    for (const structure::Unit& u : (*plan)->Units) {
        if (u.Kind == structure::UnitSection && u.Section != nullptr && !u.ID.empty()) {
            s_.unitSectionIDs.push_back(u.ID);
        }
        if (u.Kind == structure::UnitBodyImage && u.Body != nullptr) s_.bodiesWithImageUnit.insert(u.Body);
    }
    std::sort(s_.unitSectionIDs.begin(), s_.unitSectionIDs.end());

    renderFrontMatter();

    const bool annotation = cfg.Annotation.Enable && c.Book->Description.TitleInfo.Annotation != nullptr;
    // Only the contents are moved out of the plan; its units are still needed by the loop below.
    structure::Contents toc = std::move((*plan)->TOC);
    // The annotation is not part of the plan's contents, so its entry is put in front here, before
    // the list can be rendered in either position.
    if (tocPage && annotation && cfg.Annotation.InTOC) toc.PushFront("annotation-page", annotationTitle(cfg), true);
    if (cfg.TOCPage.Placement == common::TOCPagePlacementBefore) renderTOC(toc);
    if (annotation) renderAnnotation();
    for (const structure::Unit& u : (*plan)->Units) {
        // The context is optional. Cancellation is recorded in the shared flag, which rendering
        // code can set as well, so the flag is tested separately.
        if (s_.ctx != nullptr && !s_.ctx->Check("text.unit")) s_.interrupted = true;
        if (s_.interrupted) return Fail(common::ErrCanceled());
        renderUnit(u);
        spill();
    }
    if (cfg.TOCPage.Placement == common::TOCPagePlacementAfter) renderTOC(toc);
    if (common::IsFloat(c.FootnotesMode)) renderEndnotes();
    // The loop tests the flag only before a unit, so an interruption during the last unit or the
    // endnotes is caught here.
    if (s_.interrupted) return Fail(common::ErrCanceled());
    // Writes the remaining blocks whatever their size. It must precede Finish and needs all pins
    // released by now.
    spill(true);
    out.Finish();
    return common::Ok();
}

namespace {

// The checks and the writer state of one render, the text going to out.
common::Status RenderTo(const content::Content* c, const config::DocumentConfig* cfg, std::string_view outputPath,
                        std::string_view imageRoot, const common::Context* ctx, ImageFolderClaims* claims,
                        TextSink& out) {
    if (c == nullptr || !c->Book) return Fail(Error("content is required"));
    if (cfg == nullptr) return Fail(Error("document config is required"));
    if (!IsTextFormat(c->OutputFormat)) {
        return common::Failf("unsupported text output format: {}", common::String(c->OutputFormat));
    }
    const FormatKind format = common::Traits(c->OutputFormat).Markdown ? FormatKind::MD : FormatKind::TXT;
    // Every render starts from a fresh writer state (plain text in the default footnote
    // mode registers no references).
    content::WriterState st(*c);
    RenderShared shared{*c, st, *cfg, format, std::string(outputPath), {}, {}, {}, {}, ctx, 0, false};
    // Without an image root the images go into the folder of the output path. Generate passes its
    // staging folder instead, while link targets still follow the output path.
    shared.images.root = imageRoot.empty() ? common::DirName(common::TrimSpace(outputPath)) : std::string(imageRoot);
    shared.images.claims = claims;
    return Renderer(shared).Render(out);
}

class StringSink final : public TextSink {
public:
    std::string text;

private:
    void write(std::string_view bytes) override { text.append(bytes); }
};

// Writes to an open file; the first failure is kept and ends the writing.
class FileSink final : public TextSink {
public:
    // The sink neither opens nor closes the descriptor, and it keeps only a reference to the path,
    // so both must outlive it.
    FileSink(int fd, const std::string& path) : fd_(fd), path_(path) {}
    const std::optional<Error>& Failure() const { return failure_; }

private:
    void write(std::string_view bytes) override {
        // After a failure further text is dropped silently while rendering goes on; the caller has
        // to look at Failure afterwards.
        if (failure_) return;
        if (auto s = common::WriteAll(fd_, bytes, path_); !s) failure_ = s.error();
    }

    int fd_;
    const std::string& path_;
    std::optional<Error> failure_;
};

}  // namespace

common::Result<std::string> Render(const content::Content* c, const config::DocumentConfig* cfg,
                                   std::string_view outputPath, std::string_view imageRoot,
                                   const common::Context* ctx, ImageFolderClaims* claims) {
    StringSink out;
    if (auto s = RenderTo(c, cfg, outputPath, imageRoot, ctx, claims, out); !s) return Fail(s.error());
    return std::move(out.text);
}

common::Status Generate(const common::Context& ctx, const content::Content& c, const std::string& outputName,
                        const std::string& finalOutputName, const config::DocumentConfig& cfg, bool overwrite,
                        const utils::log::Logger& log, ImageFolderClaims* claims) {
    if (auto s = ctx.Err(); !s) return s;
    // RenderTo makes these checks too, but here they run before the output file is created or
    // truncated.
    if (!c.Book) return Fail(Error("content is required"));
    if (!IsTextFormat(c.OutputFormat)) {
        return common::Failf("unsupported text output format: {}", common::String(c.OutputFormat));
    }

    const std::string format = common::String(c.OutputFormat);
    if (!finalOutputName.empty() && finalOutputName != outputName) {
        log.Info("Text generation starting", {utils::log::String("format", format),
                                              utils::log::String("output", outputName),
                                              utils::log::String("final_output", finalOutputName)});
    } else {
        log.Info("Text generation starting",
                 {utils::log::String("format", format), utils::log::String("output", outputName)});
    }
    const auto start = std::chrono::steady_clock::now();

    // The book is rendered under the name it will be published by, though the bytes go to
    // outputName.
    const std::string target(finalOutputName.empty() ? outputName : finalOutputName);
    const std::string staging = CompanionStagingDir(outputName);
    // For failures before the output file is open: it clears the staging folder and leaves
    // outputName alone.
    auto fail = [&](Error e) -> common::Status {
        DiscardCompanions(outputName);
        return Fail(std::move(e));
    };

    // The file is written as the book is rendered; a book that fails leaves none.
    if (auto s = common::MkdirAll(common::DirName(outputName), 0755); !s) {
        return fail(Error::Wrap(s.error(), "unable to create output directory"));
    }
    const int fd = ::open(outputName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(Error::Wrap(common::ErrnoError("open", outputName, errno), "unable to write output file"));
    // For failures once the file is open: it also removes the partly written output. Error
    // arguments are built before the call, so errno is read before unlink can change it.
    auto failWritten = [&](Error e) -> common::Status {
        ::unlink(outputName.c_str());
        return fail(std::move(e));
    };
    FileSink out(fd, outputName);
    auto rendered = RenderTo(&c, &cfg, target, staging, &ctx, claims, out);
    // The close comes first in the condition so that it runs in every case. Its error is reported
    // only if rendering and writing succeeded, as an earlier failure is the more useful cause.
    if (::close(fd) != 0 && rendered && !out.Failure()) {
        return failWritten(Error::Wrap(common::ErrnoError("close", outputName, errno), "unable to write output file"));
    }
    if (!rendered) return failWritten(rendered.error());
    if (out.Failure()) return failWritten(Error::Wrap(*out.Failure(), "unable to write output file"));

    // Staged images replace an image folder beside the book only when the run
    // overwrites existing output.
    std::error_code ec;
    // The folder names are known only after rendering, so this check comes last. symlink_status
    // does not follow links, so a dangling link at the target also counts as existing.
    if (std::filesystem::exists(std::filesystem::symlink_status(staging, ec))) {
        for (const auto& entry : std::filesystem::directory_iterator(staging, ec)) {
            std::string existing = common::DirName(target) + "/" + entry.path().filename().string();
            if (!overwrite && std::filesystem::exists(std::filesystem::symlink_status(existing, ec))) {
                return failWritten(common::Errorf("image folder already exists: {}", existing));
            }
        }
    }

    log.Info("Text generation completed",
             {utils::log::Duration("elapsed", std::chrono::steady_clock::now() - start)});
    return common::Ok();
}

}  // namespace zevo::convert::text
