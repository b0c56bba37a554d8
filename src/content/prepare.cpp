// Content preparation: the fixed sequence of steps from a book's bytes to the
// prepared Content. The order matters: the passes and the writers rely on it.
#include "content/prepare.h"

#include <array>
#include <filesystem>
#include <unordered_set>

#include "common/files.h"
#include "common/formats.h"
#include "common/heap.h"
#include "common/sha256.h"
#include "common/uuid.h"
#include "content/normalize.h"
#include "content/prepare_steps.h"
#include "content/stylesheets.h"
#include "content/transform.h"
#include "content/images.h"
#include "fb2/read.h"
#include "state/local_env.h"
#include "xml/entities.h"
#include "xml/read.h"

namespace zevo::content {

namespace {

using utils::log::String;

// Removes the work directory unless preparation got through (also when a panic
// unwinds through Prepare).
class WorkDirGuard {
public:
    explicit WorkDirGuard(std::string path) : path_(std::move(path)) {}
    ~WorkDirGuard() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    WorkDirGuard(const WorkDirGuard&) = delete;
    WorkDirGuard& operator=(const WorkDirGuard&) = delete;
    void Release() { path_.clear(); }

private:
    std::string path_;
};

// The href of a coverpage image as a binary id: one leading "#" removed.
std::string CoverRefID(std::string_view href) {
    if (href.starts_with('#')) href.remove_prefix(1);
    return std::string(href);
}

// The digest of the book's bytes, the id as written and the id's length (8 bytes, big
// endian, so that no other split of the same bytes gives the same name).
common::UUID ReplacementID(common::SHA256& bookDigest, std::string_view oldID) {
    bookDigest.Update(oldID);
    std::array<char, 8> len{};
    for (std::size_t i = 0; i < len.size(); ++i)
        len[i] = static_cast<char>(static_cast<std::uint64_t>(oldID.size()) >> (56 - 8 * i));
    bookDigest.Update(std::string_view(len.data(), len.size()));
    return common::UUID::FromSHA256(bookDigest.Final());
}

}  // namespace

common::Result<std::unique_ptr<Content>> Prepare(const common::Context& ctx, BookInput input, common::OutputFmt format,
                                                 const utils::log::Logger& log) {
    if (auto s = ctx.Err(); !s) return common::Fail(s.error());
    state::LocalEnv& env = state::EnvFrom(ctx);
    const config::DocumentConfig& cfg = env.Cfg.Document;

    auto entities = xml::HTMLEntities();
    if (!entities)
        return common::Fail(common::Error::Wrap(entities.error(), "unable to write prepare HTML named entities"));

    // The book's bytes are digested before the reader takes them over (it works in
    // place): a document id that is no UUID is replaced by one derived from the book.
    common::SHA256 bookDigest;
    bookDigest.Update(input.Data);

    // The debug report keeps a copy of the whole element tree: without it the sections
    // are read into the model while the XML is read, and their subtrees go at once.
    const bool debug = env.Rpt.Active();
    fb2::StreamedParse streamed(log);
    xml::ReadOptions opts;
    opts.entities = *entities;
    opts.charset = MakeCharsetHook(log, input.BOMDecoded);
    opts.max_depth = fb2::XMLMaxDepth;
    opts.ctx = &ctx;
    if (!debug) streamed.Attach(opts);
    auto tree = xml::Read(std::move(input.Data), opts);
    if (!tree) return common::Fail(common::Error::Wrap(tree.error(), "unable to read FB2"));
    if (auto s = ctx.Check("prepare.read"); !s) return common::Fail(s.error());

    auto parsed = fb2::ParseBookXML(&*tree, cfg.Footnotes.BodyNames, log, streamed);
    if (!parsed) return common::Fail(common::Error::Wrap(parsed.error(), "unable to parse FB2"));
    std::unique_ptr<fb2::FictionBook> book = std::move(*parsed);
    if (auto s = ctx.Check("prepare.parse"); !s) return common::Fail(s.error());

    // A document id that is a UUID in any accepted form stays as written. Any other is
    // replaced by the name-based UUID of the book's bytes and the id as written, so a
    // book converted again keeps its identifier and two books do not share one.
    std::string& docID = book->Description.DocumentInfo.ID;
    if (!common::UUID::Parse(docID)) {
        std::string fresh = ReplacementID(bookDigest, docID).String();
        log.Warn("Book has invalid ID, correcting", {String("old_id", docID), String("new_id", fresh)});
        docID = std::move(fresh);
    }

    auto workDir = MakeWorkDir();
    if (!workDir) return common::Fail(common::Error::Wrap(workDir.error(), "unable to create temporary directory"));
    WorkDirGuard guard(*workDir);

    // Registered under a unique name: a second book with the same document id in one
    // run gets the name with a time suffix rather than failing, since turning the
    // debug report on must not change which books convert.
    env.Rpt.StoreUnique("zevo-" + docID, *workDir);

    if (debug) {
        if (auto s = common::WriteFile(*workDir + "/book.fb2", DebugCopyOfTree(*tree)); !s)
            return common::Fail(common::Error::Wrap(s.error(), "unable to write input doc for debugging"));
        if (auto s = common::WriteFile(*workDir + "/book.pristine.txt", book->String()); !s)
            return common::Fail(common::Error::Wrap(s.error(), "unable to write parsed doc for debugging"));
    }
    // The model owns copies of everything it took from the element tree, so the tree
    // and the book's bytes it views go now rather than at the end of the run.
    tree = xml::Document();
    // The tree's blocks sit amid the model's allocations; their pages go back to the
    // system now instead of staying resident until reused.
    common::TrimHeap();

    // The no-cover switch drops the coverpage (the Kindle formats always keep it).
    auto& coverpage = book->Description.TitleInfo.Coverpage;
    const common::FormatTraits& traits = common::Traits(format);
    const bool omitCovers = env.NoCover && !traits.Kindle;
    std::unordered_set<std::string> omittedCovers;
    if (omitCovers) {
        for (const fb2::InlineImage& img : coverpage) omittedCovers.insert(CoverRefID(img.Href));
        coverpage.clear();
    }
    std::string coverID = coverpage.empty() ? std::string() : CoverRefID(coverpage.front().Href);
    if (coverID.empty() && cfg.Images.Cover.Generate && !omitCovers)
        coverID = AddDefaultCover(*book, env.DefaultCover, env.DefaultCoverPrepared, log);

    auto vignettes = PrepareVignettes(cfg.Vignettes, env.DefaultVignettes);
    if (!vignettes) return common::Fail(vignettes.error());

    fb2::FootnoteRefs notes = NormalizeFootnoteBodies(*book, log);
    if (cfg.Footnotes.Mode == common::FootnotesModeFloatRenumbered && traits.RelabelsNotes)
        notes = NormalizeFootnoteLabels(*book, notes, cfg.Footnotes.LabelTemplate, format, log);
    // The paths of the indexes serve the debug dump only.
    LinkIndexes links = NormalizeLinks(*book, *vignettes, log, debug);
    NormalizeStylesheets(*book, input.BookDir, env.DefaultStyle, log);
    fb2::IDIndex ids = NormalizeIDs(*book, std::move(links.IDs));
    TransformText(*book, cfg.Transformations);
    MarkDropcaps(*book, cfg.Dropcaps);
    if (omitCovers) RemoveOmittedCovers(*book, omittedCovers, links.Links, ids);
    ids.shrink_to_fit();
    if (auto s = ctx.Check("prepare.normalize"); !s) return common::Fail(s.error());
    auto prepared = PrepareImages(ctx, *book, format, cfg.Images, log);
    if (!prepared) return common::Fail(prepared.error());
    BookImages images = FilterReferencedImages(*book, *prepared, links.Links, coverID, log);

    auto c = std::make_unique<Content>();
    c->SrcName = std::move(input.SrcName);
    c->OutputFormat = format;
    c->KindleEbook = traits.Kindle && env.KindleEbook;
    c->ASIN = env.KindleASIN;
    c->FootnotesMode = cfg.Footnotes.Mode;
    c->FootnoteLabelTemplate = cfg.Footnotes.LabelTemplate;
    if (cfg.PageMap.Enable) {
        c->PageSize = cfg.PageMap.Size;
        c->AdobeDE = cfg.PageMap.AdobeDE && traits.PageMap == common::PageMapKind::NCX;
    }
    c->BacklinkTemplate = cfg.Footnotes.BacklinkTemplate;
    c->MoreParaStr = cfg.Footnotes.MoreParagraphs;
    c->ScreenWidth = cfg.Images.Screen.Width;
    c->ScreenHeight = cfg.Images.Screen.Height;
    c->Book = std::move(book);
    c->CoverID = std::move(coverID);
    c->FootnotesIndex = std::move(notes);
    c->ImagesIndex = std::move(images);
    c->IDsIndex = std::move(ids);
    c->LinksRevIndex = std::move(links.Links);
    c->WorkDir = *workDir;
    c->Debug = debug;

    const common::LanguageTag& lang = c->Book->Description.TitleInfo.Lang;
    if (cfg.InsertSoftHyphen) c->Hyphen = text::NewHyphenator(lang, log);
    if (traits.SentenceSpans) c->Splitter = text::NewSplitter(lang, log);

    if (debug) {
        if (auto s = common::WriteFile(*workDir + "/book.prepared.txt", c->String()); !s)
            return common::Fail(common::Error::Wrap(s.error(), "unable to write prepared doc for debugging"));
    }
    // The reverse links serve the preparation and its dump only: no writer reads them,
    // and on a book of very many links they take megabytes.
    c->LinksRevIndex = {};
    // Of the writers only EPUB's read the ids (the ids it makes must not take one of
    // them); the others never do, and a book dense in notes or anchors has megabytes of them.
    if (!debug && traits.Writer != common::FormatWriter::EPUB) c->IDsIndex = fb2::IDIndex();

    guard.Release();
    return c;
}

}  // namespace zevo::content
