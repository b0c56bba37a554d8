// Prepares arbitrary bytes as a book, the whole road from the bytes to the Content
// every writer gets: declared encodings, the XML, the model, the normalisation
// passes, stylesheets, transformations and image preparation. The input's size picks
// the output format and one of two configurations (the built-in one, and one with
// every optional pass on), so that mutations reach every combination. A prepared book
// must keep what writers rely on: every section of a body has an id, the footnote
// index points at notes with ids and no nested sections, and the dump prints.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/enums.h"
#include "config/config.h"
#include "content/prepare.h"
#include "state/local_env.h"

namespace {

using namespace zevo;

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

std::unique_ptr<state::LocalEnv> MakeEnv(bool everything) {
    auto cfg = config::LoadConfiguration("");
    if (!cfg) std::abort();
    auto env = state::LocalEnv::New();
    env->Cfg = std::move(*cfg);
    env->DefaultCover = std::string(state::DefaultCoverSVG());
    if (everything) {
        config::DocumentConfig& d = env->Cfg.Document;
        d.InsertSoftHyphen = true;
        d.Images.UseBroken = true;
        d.Images.RasterizeSVG = true;
        d.Images.RemoveTransparency = true;
        d.Images.Cover.Generate = true;
        // The smallest screen a configuration may set: covers and images are resized
        // to it, the same work on far fewer pixels.
        d.Images.Screen.Width = 400;
        d.Images.Screen.Height = 600;
        d.Footnotes.Mode = common::FootnotesModeFloatRenumbered;
        d.Dropcaps.Enable = true;
        d.PageMap.AdobeDE = true;
        d.Transformations.Speech.Enable = true;
        d.Transformations.Dashes.Enable = true;
        d.Transformations.Dialogue.Enable = true;
        for (config::VignettePositions* v : {&d.Vignettes.Book, &d.Vignettes.Chapter, &d.Vignettes.Section})
            v->TitleTop = v->TitleBottom = v->End = "builtin";
        env->NoCover = true;
        env->DefaultStyle = std::string(config::DefaultStylesheet());
    }
    return env;
}

void CheckSections(const fb2::List<fb2::FlowItem>& items, int depth) {
    Check(depth < 2000);
    for (const fb2::FlowItem& item : items) {
        if (item.Kind != fb2::kFlowSection || !item.Section()) continue;
        Check(!item.Section()->ID.empty());
        CheckSections(item.Section()->Content, depth + 1);
    }
}

void CheckContent(const content::Content& c) {
    const fb2::FictionBook& book = *c.Book;
    for (const fb2::Body& body : book.Bodies) {
        for (const fb2::Section& s : body.Sections) {
            Check(!s.ID.empty());
            CheckSections(s.Content, 1);
        }
    }
    for (const auto& [id, ref] : c.FootnotesIndex) {
        Check(ref.BodyIdx >= 0 && static_cast<std::size_t>(ref.BodyIdx) < book.Bodies.size());
        const fb2::Body& body = book.Bodies[static_cast<std::size_t>(ref.BodyIdx)];
        Check(body.Footnotes());
        Check(ref.SectionIdx >= 0 && static_cast<std::size_t>(ref.SectionIdx) < body.Sections.size());
        const fb2::Section& note = body.Sections[static_cast<std::size_t>(ref.SectionIdx)];
        Check(note.ID == id);
        for (const fb2::FlowItem& item : note.Content) Check(item.Kind != fb2::kFlowSection);
    }
    (void)c.String();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::unique_ptr<state::LocalEnv> envs[] = {MakeEnv(false), MakeEnv(true)};
    static const common::Context contexts[] = {state::ContextWithEnv(common::Context{}, envs[0].get()),
                                               state::ContextWithEnv(common::Context{}, envs[1].get())};
    constexpr common::OutputFmt formats[] = {
        common::OutputFmtEpub2, common::OutputFmtEpub3, common::OutputFmtKepub, common::OutputFmtKepub3,
        common::OutputFmtKfx,   common::OutputFmtAzw8,  common::OutputFmtPdf,   common::OutputFmtTxt,
        common::OutputFmtMd,
    };
    const common::OutputFmt format = formats[size % std::size(formats)];
    const std::size_t which = (size / std::size(formats)) % 2;

    content::BookInput in;
    in.Data.assign(reinterpret_cast<const char*>(data), size);
    in.SrcName = "fuzz.fb2";
    auto c = content::Prepare(contexts[which], std::move(in), format, {});
    if (!c) return 0;
    CheckContent(**c);
    std::error_code ec;
    std::filesystem::remove_all((*c)->WorkDir, ec);
    return 0;
}
