// The writer's entry points and the output order of a file.
#include "convert/text/generate.h"

#include <chrono>
#include <filesystem>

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

bool IsTextFormat(common::OutputFmt f) { return common::Traits(f).Writer == common::FormatWriter::Text; }

}  // namespace

common::Result<std::string> Renderer::Render() {
    const content::Content& c = s_.c;
    // The output's own name is the current file while the book is rendered.
    std::string& file = s_.st.CurrentFilename;
    std::string savedFile = file;
    if (std::string name = outputFilename(); !name.empty()) file = std::move(name);
    struct Restore {
        std::string& slot;
        std::string value;
        ~Restore() { slot = std::move(value); }
    } restore{file, std::move(savedFile)};

    auto plan = structure::BuildPlan(&c);
    if (!plan) return Fail(Error::Wrap(plan.error(), "build text structure"));
    for (const structure::Unit& u : (*plan)->Units) {
        if (u.Kind == structure::UnitSection && u.Section != nullptr && !u.ID.empty()) {
            s_.unitSectionIDs.insert(u.ID);
        }
        if (u.Kind == structure::UnitBodyImage && u.Body != nullptr) s_.bodiesWithImageUnit.insert(u.Body);
    }

    renderFrontMatter();

    const config::DocumentConfig& cfg = s_.cfg;
    const bool annotation = cfg.Annotation.Enable && c.Book->Description.TitleInfo.Annotation != nullptr;
    auto toc = (*plan)->TOC;
    if (annotation && cfg.Annotation.InTOC) {
        auto e = std::make_shared<structure::TOCEntry>();
        e->ID = "annotation-page";
        e->Title = annotationTitle(cfg);
        e->IncludeInTOC = true;
        toc.insert(toc.begin(), std::move(e));
    }
    if (cfg.TOCPage.Placement == common::TOCPagePlacementBefore) renderTOC(toc);
    if (annotation) renderAnnotation();
    for (const structure::Unit& u : (*plan)->Units) {
        if (s_.ctx != nullptr && !s_.ctx->Check("text.unit")) s_.interrupted = true;
        if (s_.interrupted) return Fail(common::ErrCanceled());
        renderUnit(u);
    }
    if (cfg.TOCPage.Placement == common::TOCPagePlacementAfter) renderTOC(toc);
    if (common::IsFloat(c.FootnotesMode)) renderEndnotes();
    if (s_.interrupted) return Fail(common::ErrCanceled());

    // The blocks are joined already; the text is trimmed in place, so the book's text
    // is held once.
    std::string out = blocks_.Take();
    const std::string_view trimmed = common::TrimSpace(out);
    const std::size_t from = trimmed.empty() ? out.size() : static_cast<std::size_t>(trimmed.data() - out.data());
    out.resize(from + trimmed.size());
    out.erase(0, from);
    out.push_back('\n');
    return out;
}

common::Result<std::string> Render(const content::Content* c, const config::DocumentConfig* cfg,
                                   std::string_view outputPath, std::string_view imageRoot,
                                   const common::Context* ctx, ImageFolderClaims* claims) {
    if (c == nullptr || !c->Book) return Fail(Error("content is required"));
    if (cfg == nullptr) return Fail(Error("document config is required"));
    if (!IsTextFormat(c->OutputFormat)) {
        return common::Failf("unsupported text output format: {}", common::String(c->OutputFormat));
    }
    const FormatKind format = common::Traits(c->OutputFormat).Markdown ? FormatKind::MD : FormatKind::TXT;
    // Every render starts from a fresh writer state (plain text in the default footnote
    // mode registers no references).
    content::WriterState st(*c);
    RenderShared shared{*c, st, *cfg, format, std::string(outputPath), {}, {}, {}, {}, {}, ctx, 0, false};
    shared.images.root = imageRoot.empty() ? common::DirName(common::TrimSpace(outputPath)) : std::string(imageRoot);
    shared.images.claims = claims;
    return Renderer(shared).Render();
}

common::Status Generate(const common::Context& ctx, const content::Content& c, const std::string& outputName,
                        const std::string& finalOutputName, const config::DocumentConfig& cfg, bool overwrite,
                        const utils::log::Logger& log, ImageFolderClaims* claims) {
    if (auto s = ctx.Err(); !s) return s;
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

    const std::string target(finalOutputName.empty() ? outputName : finalOutputName);
    const std::string staging = CompanionStagingDir(outputName);
    auto fail = [&](Error e) -> common::Status {
        DiscardCompanions(outputName);
        return Fail(std::move(e));
    };

    auto bytes = Render(&c, &cfg, target, staging, &ctx, claims);
    if (!bytes) return fail(bytes.error());

    // Staged images replace an image folder beside the book only when the run
    // overwrites existing output.
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(staging, ec))) {
        for (const auto& entry : std::filesystem::directory_iterator(staging, ec)) {
            std::string existing = common::DirName(target) + "/" + entry.path().filename().string();
            if (!overwrite && std::filesystem::exists(std::filesystem::symlink_status(existing, ec))) {
                return fail(common::Errorf("image folder already exists: {}", existing));
            }
        }
    }

    if (auto s = common::MkdirAll(common::DirName(outputName), 0755); !s) {
        return fail(Error::Wrap(s.error(), "unable to create output directory"));
    }
    if (auto s = common::WriteFile(std::string(outputName), *bytes); !s) {
        return fail(Error::Wrap(s.error(), "unable to write output file"));
    }
    log.Info("Text generation completed",
             {utils::log::Duration("elapsed", std::chrono::steady_clock::now() - start)});
    return common::Ok();
}

}  // namespace zevo::convert::text
