// Generate: the order of its checks, what it hands the document build, its log
// record and the file it writes.
#include "convert/pdf/generate.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <stop_token>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "convert/pdf/layout/testing.h"
#include "convert/pdf/styles/resolver.h"
#include "convert/pdf/styles/trace.h"
#include "convert/pdf/testing.h"
#include "fb2/testing.h"
#include "support/builtin_config.h"
#include "support/scratch.h"

namespace zevo::convert::pdf {
namespace {

using namespace model;
namespace ulog = utils::log;
namespace fs = std::filesystem;

std::unique_ptr<content::Content> Book() {
    auto parsed = fb2::testing::ParseText(
        "<FictionBook><description><title-info><book-title>Book</book-title><lang>en</lang></title-info>"
        "</description><body><section><p>x</p></section></body></FictionBook>");
    EXPECT_TRUE(parsed.book.has_value());
    auto c = std::make_unique<content::Content>();
    if (parsed.book) c->Book = std::move(*parsed.book);
    c->SrcName = "book.fb2";
    c->OutputFormat = common::OutputFmtPdf;
    c->CoverID = "cover.jpg";
    return c;
}

config::DocumentConfig Config() { return zevo::testing::BuiltinConfig().Document; }

// Steps that record what reaches them.
struct Recorder {
    int collected = 0;
    std::vector<std::string> tracerDirs;
    std::shared_ptr<styles::pdfStyleTracer> tracer;
    std::optional<pdfDocumentSpec> spec;

    pdfWriterSteps Steps() {
        pdfWriterSteps s = defaultPDFWriterSteps();
        s.collectPDFContent = [this](content::WriterState* st, const config::DocumentConfig* cfg) {
            ++collected;
            return defaultPDFWriterSteps().collectPDFContent(st, cfg);
        };
        s.newPDFStyleTracer = [this](std::string_view dir) {
            tracerDirs.emplace_back(dir);
            return styles::newPDFStyleTracer(dir);
        };
        s.newPDFStyleResolverFromParsed = [this](const std::vector<pdfParsedStylesheet>& sheets,
                                                 std::shared_ptr<styles::pdfStyleTracer> t, const ulog::Logger& log) {
            tracer = t;
            return styles::newPDFStyleResolverFromParsed(sheets, t, log);
        };
        s.layoutPDFPages = [this](const pdfDocumentSpec& doc) {
            spec = doc;
            return defaultPDFWriterSteps().layoutPDFPages(doc);
        };
        return s;
    }
};

TEST(Generate, RefusesBeforeLookingAtTheBook) {
    std::stop_source cancelled;
    cancelled.request_stop();
    struct Case {
        const char* name;
        bool cancel;
        config::ScreenConfig screen;
        std::string frame;
        std::string want;
    };
    const Case cases[] = {
        {"cancelled", true, {1264, 1680, 300}, "", "context canceled"},
        {"width and dpi 0", false, {0, 1680, 0}, "", "invalid pdf screen width: 0"},
        {"height", false, {1264, -1, 300}, "", "invalid pdf screen height: -1"},
        {"dpi", false, {1264, 1680, 0}, "", "invalid pdf screen dpi: 0"},
        {"frame", false, {1264, 1680, 300}, "2cm",
         "document.pdf.page_frame: expected 0 or a nonnegative thickness in pt or px, got \"2cm\""},
    };
    for (const Case& c : cases) {
        zevo::testing::ScratchDir dir;
        Recorder rec;
        common::Context ctx;
        if (c.cancel) ctx.stop = cancelled.get_token();
        auto book = Book();
        config::DocumentConfig cfg = Config();
        cfg.Images.Screen = c.screen;
        cfg.PDF.PageFrame = c.frame;
        auto s = GenerateWith(rec.Steps(), ctx, *book, dir / "out.pdf", "", cfg, {});
        ASSERT_FALSE(s) << c.name;
        EXPECT_EQ(s.error().Message(), c.want) << c.name;
        EXPECT_EQ(rec.collected, 0) << c.name;
        EXPECT_FALSE(fs::exists(dir / "out.pdf")) << c.name;
    }
}

TEST(Generate, WrapsCollectionBuildAndWriteErrors) {
    auto book = Book();
    const config::DocumentConfig cfg = Config();
    zevo::testing::ScratchDir dir;

    pdfWriterSteps collect = defaultPDFWriterSteps();
    collect.collectPDFContent = [](content::WriterState*, const config::DocumentConfig*)
        -> common::Result<pdfContentPlan> { return common::Fail(common::Error("nil content or book")); };
    EXPECT_EQ(GenerateWith(collect, {}, *book, dir / "a.pdf", "", cfg, {}).error().Message(),
              "collect pdf content: nil content or book");

    pdfWriterSteps empty = defaultPDFWriterSteps();
    empty.layoutPDFPages = [](const pdfDocumentSpec&) -> common::Result<pdfPageLayoutResult> {
        return pdfPageLayoutResult{};
    };
    EXPECT_EQ(GenerateWith(empty, {}, *book, dir / "b.pdf", "", cfg, {}).error().Message(),
              "build pdf: pdf document must contain at least one page");
    EXPECT_FALSE(fs::exists(dir / "b.pdf"));

    auto s = Generate({}, *book, dir / "missing/c.pdf", "", cfg, {});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "write pdf: open " + (dir / "missing/c.pdf") + ": no such file or directory");
}

TEST(Generate, FillsTheDocumentSpec) {
    auto book = Book();
    config::DocumentConfig cfg = Config();
    cfg.PDF.PageFrame = "1px";
    Recorder rec;
    zevo::testing::ScratchDir dir;
    ASSERT_TRUE(GenerateWith(rec.Steps(), {}, *book, dir / "out.pdf", "", cfg, {}));
    ASSERT_TRUE(rec.spec.has_value());
    const pdfDocumentSpec& d = *rec.spec;
    EXPECT_NEAR(d.PageWidth, 303.36, 1e-9);
    EXPECT_NEAR(d.PageHeight, 403.2, 1e-9);
    EXPECT_NEAR(d.PageFrameWidth, 0.24, 1e-12);
    EXPECT_EQ(d.ScreenWidthPx, 1264);
    EXPECT_EQ(d.ScreenHeightPx, 1680);
    EXPECT_EQ(d.ScreenDPI, 300);
    EXPECT_EQ(d.Title, "Book");
    EXPECT_NE(d.XMP.find("<rdf:li xml:lang=\"x-default\">Book</rdf:li>"), std::string::npos);
    EXPECT_EQ(d.Content, book.get());
    EXPECT_NE(d.State, nullptr) << "the writer state Generate made";
    EXPECT_EQ(d.Images, &book->ImagesIndex);
    EXPECT_EQ(d.CoverID, "cover.jpg");
    EXPECT_EQ(d.ImageConfig, cfg.Images);
    ASSERT_NE(d.Hyphenator, nullptr);
    EXPECT_NE(d.Styles, nullptr);
    EXPECT_NE(d.Fonts, nullptr);
    EXPECT_NE(d.TextShapers, nullptr) << "the document build makes the shaper cache";
    EXPECT_TRUE(d.PageBottomReserves.empty());
    EXPECT_FALSE(d.DynamicPrintedFootnoteReserves);
    EXPECT_FALSE(d.Debug);
    ASSERT_NE(rec.tracer, nullptr);
    EXPECT_FALSE(rec.tracer->isEnabled());
    EXPECT_EQ(rec.tracerDirs, std::vector<std::string>{""});
}

TEST(Generate, TracerAndStylesheetCopyWithADebugReport) {
    for (bool withDir : {true, false}) {
        zevo::testing::ScratchDir dir;
        auto book = Book();
        book->Debug = true;
        book->WorkDir = withDir ? dir.Path() : "";
        const config::DocumentConfig cfg = Config();
        Recorder rec;
        pdfWriterSteps s = rec.Steps();
        s.newPDFStyleResolverFromParsed = [&rec](const std::vector<pdfParsedStylesheet>&,
                                                 std::shared_ptr<styles::pdfStyleTracer> t, const ulog::Logger&) {
            rec.tracer = t;
            auto r = std::make_shared<styles::pdfStyleResolver>();
            r->hasParsedStylesheet = true;
            r->parsedStylesheetCSS = "p {\n  color: red;\n}\n";
            return r;
        };
        ASSERT_TRUE(GenerateWith(s, {}, *book, dir / "out.pdf", "", cfg, {}));
        ASSERT_NE(rec.tracer, nullptr);
        EXPECT_EQ(rec.tracer->isEnabled(), withDir);
        EXPECT_EQ(rec.tracerDirs, (std::vector<std::string>{"", withDir ? dir.Path() : ""}));
        EXPECT_EQ(fs::exists(dir / "book.stylesheet.css"), withDir);
        if (withDir) {
            EXPECT_EQ(zevo::testing::ReadFileBytes(dir / "book.stylesheet.css"), "p {\n  color: red;\n}\n");
        }
    }
}

// A book whose stylesheet brackets the "note" style and colours it too.
std::unique_ptr<content::Content> DecoratedBook() {
    auto parsed = fb2::testing::ParseText(
        "<FictionBook><stylesheet type=\"text/css\">.note::before { content: \"[\"; color: red }"
        " .note::after { content: \"]\" } p { text-indent: 1em }</stylesheet>"
        "<description><title-info><book-title>Book</book-title><lang>en</lang></title-info></description>"
        "<body><section><p>A <style style=\"note\">b</style> c</p><p>plain</p></section></body></FictionBook>");
    EXPECT_TRUE(parsed.book.has_value());
    auto c = std::make_unique<content::Content>();
    if (parsed.book) c->Book = std::move(*parsed.book);
    c->SrcName = "book.fb2";
    c->OutputFormat = common::OutputFmtPdf;
    return c;
}

TEST(Generate, PseudoContentAndStyleTraceWithoutChangingTheBook) {
    zevo::testing::ScratchDir dir;
    const config::DocumentConfig cfg = Config();
    const auto run = [&](bool debug, const std::string& workDir, const std::string& out, Recorder& rec) {
        auto book = DecoratedBook();
        book->Debug = debug;
        book->WorkDir = workDir;
        EXPECT_TRUE(GenerateWith(rec.Steps(), {}, *book, dir / out, "", cfg, {})) << out;
        return zevo::testing::ReadFileBytes(dir / out);
    };
    Recorder plainRec, debugRec, failedRec;
    const std::string plain = run(false, dir / "work", "plain.pdf", plainRec);
    ASSERT_TRUE(plainRec.spec.has_value());
    ASSERT_FALSE(plainRec.spec->Blocks.empty());
    bool decorated = false;
    for (const auto& b : plainRec.spec->Blocks) decorated = decorated || b.Text == "A [b] c";
    EXPECT_TRUE(decorated) << "the layout sees the bracketed text";

    EXPECT_FALSE(fs::exists(dir / "work"));

    fs::create_directories(dir / "work");
    const std::string debug = run(true, dir / "work", "debug.pdf", debugRec);
    EXPECT_EQ(debug, plain) << "a debug report never changes the book";
    const std::string trace = zevo::testing::ReadFileBytes(dir / "work/book.pdf-style-trace.txt");
    EXPECT_TRUE(trace.starts_with("=== PDF Style Trace ===\n\nSummary:\n  assigned: ")) << trace.substr(0, 200);
    EXPECT_NE(trace.find("] IGNORE: .note::before\n"), std::string::npos);
    EXPECT_NE(trace.find("] ASSIGN: p\n       block kind=paragraph, depth=1\n         text: \"A [b] c\"\n"),
              std::string::npos);
    EXPECT_TRUE(debugRec.tracer->entries.empty()) << "flushed";

    // A work directory that cannot be written: the first dump fails the book, which
    // writes nothing; the trace keeps its entries.
    zevo::testing::WriteFileBytes(dir / "not-a-dir", "x");
    auto book = DecoratedBook();
    book->Debug = true;
    book->WorkDir = dir / "not-a-dir";
    auto failed = GenerateWith(failedRec.Steps(), {}, *book, dir / "failed.pdf", "", cfg, {});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().Message().starts_with("build pdf: write book.pdf-structure-plan.json: "))
        << failed.error().Message();
    EXPECT_FALSE(fs::exists(dir / "failed.pdf"));
    EXPECT_FALSE(failedRec.tracer->entries.empty()) << "never flushed";
}

TEST(WriteParsedStylesheetDebug, OnlyWarnsWhenTheCopyFails) {
    content::Content c;
    c.Debug = true;
    c.WorkDir = "/nonexistent/zevo-work";
    styles::pdfStyleResolver r;
    r.hasParsedStylesheet = true;
    r.parsedStylesheetCSS = "p {}";
    auto sink = std::make_shared<ulog::MemorySink>();
    writePDFParsedStylesheetDebug(&c, &r, ulog::Logger({sink}));
    ASSERT_EQ(sink->Entries().size(), 1u);
    EXPECT_EQ(sink->Entries()[0].level, ulog::Level::Warn);
    EXPECT_EQ(sink->Entries()[0].message, "Failed to write parsed stylesheet for debug");
    EXPECT_NE(ulog::FindField(sink->Entries()[0], "error"), nullptr);

    sink->Clear();
    r.hasParsedStylesheet = false;
    writePDFParsedStylesheetDebug(&c, &r, ulog::Logger({sink}));
    writePDFParsedStylesheetDebug(&c, nullptr, ulog::Logger({sink}));
    EXPECT_TRUE(sink->Entries().empty());
}

TEST(Generate, LogsTheWriteAndWritesTheFile0644) {
    auto book = Book();
    const config::DocumentConfig cfg = Config();
    zevo::testing::ScratchDir dir;
    const mode_t old = ::umask(022);
    for (bool sameName : {false, true}) {
        auto sink = std::make_shared<ulog::MemorySink>();
        const std::string temp = dir / (sameName ? "same.pdf" : ".zevo-output-1.tmp");
        const std::string final = sameName ? "" : dir / "book.pdf";
        ASSERT_TRUE(Generate({}, *book, temp, final, cfg, ulog::Logger({sink})));
        auto entries = sink->Find("Writing PDF");
        ASSERT_EQ(entries.size(), 1u);
        const ulog::Entry& e = entries[0];
        EXPECT_EQ(e.level, ulog::Level::Debug);
        EXPECT_EQ(ulog::FieldText(e, "file"), sameName ? temp : final);
        ASSERT_NE(ulog::FindField(e, "page_width_pt"), nullptr);
        EXPECT_NEAR(std::get<double>(*ulog::FindField(e, "page_width_pt")), 303.36, 1e-9);
        EXPECT_NEAR(std::get<double>(*ulog::FindField(e, "page_height_pt")), 403.2, 1e-9);
        ASSERT_NE(ulog::FindField(e, "bytes"), nullptr);
        EXPECT_EQ(static_cast<std::uintmax_t>(std::get<std::int64_t>(*ulog::FindField(e, "bytes"))),
                  fs::file_size(temp));
        if (sameName) {
            EXPECT_EQ(ulog::FindField(e, "temporary_file"), nullptr);
        } else {
            EXPECT_EQ(ulog::FieldText(e, "temporary_file"), temp);
        }
        struct stat st {};
        ASSERT_EQ(::stat(temp.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        EXPECT_FALSE(fs::exists(dir / "book.pdf")) << "only the temporary path is written";
    }
    ::umask(old);
}

// Pages are packed as layout leaves them unless a debug report reads their lines (with
// no work directory it writes no dumps): a book of several pages whose notes are
// referred to from its first and last pages gives the same file both ways in every
// footnote mode, printed notes included. Packed, the printed notes of a page are placed
// as the page is left, their continuation pages packed too; unpacked, they are placed
// from the plans of the whole layout.
TEST(Generate, PackedPagesGiveTheFileOfUnpackedOnes) {
    // A short first chapter whose page the second note fills below its text, then a
    // long one with the first note referred to on its first and last pages. The second
    // note is taller than the footnote area of a full page, and refers to a third one.
    std::string main = "<section><title><p>One</p></title><p>Start<a l:href=\"#n2\" type=\"note\">[2]</a>, "
                       "<u>underlined</u>.</p></section><section><title><p>Two</p></title>"
                       "<p>Then<a l:href=\"#n1\" type=\"note\">[1]</a> more.</p>";
    for (int i = 0; i < 60; ++i) {
        main += fmt::format("<p>Filler paragraph {} which runs long enough to be justified over two lines of a "
                            "page.</p>",
                            i);
    }
    main += "<p>End<a l:href=\"#n1\" type=\"note\">[1]</a> again.</p></section>";
    std::string notes = "<section id=\"n1\"><title><p>1</p></title><p>The first note.</p></section>"
                        "<section id=\"n2\"><title><p>2</p></title>";
    for (int i = 0; i < 12; ++i) notes += fmt::format("<p>Second note, line {}.</p>", i);
    notes += "<p>See<a l:href=\"#n3\" type=\"note\">[3]</a>.</p></section>"
             "<section id=\"n3\"><title><p>3</p></title><p>The third note.</p></section>";
    const std::string xml = layout::testing::Book(main, notes);
    const config::DocumentConfig cfg = Config();
    zevo::testing::ScratchDir dir;
    std::set<std::string> files;
    for (auto mode : {common::FootnotesModeDefault, common::FootnotesModeFloat, common::FootnotesModeFloatRenumbered}) {
        SCOPED_TRACE(static_cast<int>(mode));
        std::string got[2];
        for (bool debug : {false, true}) {
            auto book = layout::testing::Prepared(xml, mode);
            book->Debug = debug;
            const std::string out = dir / fmt::format("{}-{}.pdf", static_cast<int>(mode), debug);
            ASSERT_TRUE(GenerateWith(defaultPDFWriterSteps(), {}, *book, out, "", cfg, {}));
            got[debug] = zevo::testing::ReadFileBytes(out);
        }
        EXPECT_EQ(got[0], got[1]);
        const std::string pages = pdf::testing::ObjectText(got[0], 2);
        const std::size_t count = pages.find("/Count ");
        ASSERT_NE(count, std::string::npos) << pages;
        EXPECT_GT(std::stoi(pages.substr(count + 7)), 3) << pages;
        files.insert(got[0]);
    }
    EXPECT_EQ(files.size(), 3u) << "the notes are printed in the float modes";
}

// The bodies are let go once the blocks are made, before layout, in every footnote
// mode: tables (whose cells refer to notes) and notes are laid out from what the
// blocks hold, so the file is the one made from the whole book. A debug run keeps it.
TEST(Generate, ReleasedBodiesGiveTheFileOfTheWholeBook) {
    std::string main = "<section><title><p>One</p></title><p>Start<a l:href=\"#n1\" type=\"note\">[1]</a>.</p>"
                       "<table><tr><th>Head</th><td>See<a l:href=\"#n2\" type=\"note\">[2]</a></td></tr>"
                       "<tr><td colspan=\"2\">Wide cell</td></tr></table>";
    for (int i = 0; i < 40; ++i) main += fmt::format("<p>Filler paragraph {} long enough for two lines.</p>", i);
    main += "<p>End<a l:href=\"#n1\" type=\"note\">[1]</a>.</p></section>";
    const std::string notes = "<section id=\"n1\"><title><p>1</p></title><p>The first note.</p></section>"
                              "<section id=\"n2\"><title><p>2</p></title><table><tr><td>Noted</td></tr></table>"
                              "</section>";
    const std::string xml = layout::testing::Book(main, notes);
    const config::DocumentConfig cfg = Config();
    zevo::testing::ScratchDir dir;
    for (auto mode : {common::FootnotesModeDefault, common::FootnotesModeFloat, common::FootnotesModeFloatRenumbered}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const std::string whole = dir / "whole.pdf";
        ASSERT_TRUE(GenerateWith(defaultPDFWriterSteps(), {}, *layout::testing::Prepared(xml, mode), whole, "", cfg, {}));
        for (bool debug : {false, true}) {
            auto book = layout::testing::Prepared(xml, mode);
            book->Debug = debug;
            int calls = 0;
            book->OnBodiesRead = [&calls, c = book.get()] {
                ++calls;
                c->ReleaseBodies();
            };
            const std::string out = dir / "released.pdf";
            ASSERT_TRUE(GenerateWith(defaultPDFWriterSteps(), {}, *book, out, "", cfg, {}));
            EXPECT_EQ(calls, debug ? 0 : 1);
            EXPECT_EQ(book->Book->Bodies[0].Sections.empty(), !debug);
            EXPECT_EQ(zevo::testing::ReadFileBytes(out), zevo::testing::ReadFileBytes(whole)) << "debug " << debug;
        }
    }
}

// A book without back-links lets each block go as it is placed, and the block list's
// own pages behind it every so many blocks: a book of enough short sections, each on a
// page of its own (whose page breaks are passed, not placed), gives the file a debug
// run makes, which keeps every block.
TEST(Generate, BlocksLetGoAsTheyArePlacedGiveTheFileOfTheWholeBook) {
    std::string main;
    for (int i = 0; i < 420; ++i) {
        main += fmt::format("<section id=\"s{0}\"><title><p>Part {0}</p></title><p>First of {0}.</p>"
                            "<p>Second, <emphasis>styled</emphasis> in {0}.</p><empty-line/><p>Last of {0}.</p>"
                            "</section>",
                            i);
    }
    const std::string xml = layout::testing::Book(main, "");
    const config::DocumentConfig cfg = Config();
    zevo::testing::ScratchDir dir;
    std::string got[2];
    for (bool debug : {false, true}) {
        auto book = layout::testing::Prepared(xml, common::FootnotesModeDefault);
        book->Debug = debug;
        const std::string out = dir / fmt::format("{}.pdf", debug);
        ASSERT_TRUE(GenerateWith(defaultPDFWriterSteps(), {}, *book, out, "", cfg, {}));
        got[debug] = zevo::testing::ReadFileBytes(out);
    }
    EXPECT_EQ(got[0], got[1]);
    const std::string pages = pdf::testing::ObjectText(got[0], 2);
    EXPECT_NE(pages.find("/Count 420 "), std::string::npos) << "a page for each section";
}

// The blocks let each part of the bodies go once they are made: a later section linking
// back into an earlier one, the split-off subsections of a section, the notes with their
// back-links and a note referring to another, and the contents page read nothing of a
// part let go, so the file is the one made from the whole book. The notes go a run at a
// time as they are made: there are enough of them for several runs, and notes of later
// runs refer back to notes already let go, whose back-link blocks are made after that.
// In the float modes the notes, read at their references and printed with the pages,
// stay till the end.
TEST(Generate, BodyPartsLetGoAsTheBlocksAreMadeGiveTheFileOfTheWholeBook) {
    const std::string main =
        "<section id=\"s1\"><title><p>One</p></title><p id=\"p1\">Start<a l:href=\"#n1\" type=\"note\">[1]</a>.</p>"
        "</section><section id=\"s2\"><title><p>Two</p></title><p>Lead.</p>"
        "<section id=\"s2a\"><title><p>Two A</p></title><p>Inner<a l:href=\"#n2\" type=\"note\">[2]</a>.</p></section>"
        "<section id=\"s2b\"><title><p>Two B</p></title><p>Back to <a l:href=\"#p1\">the start</a>.</p></section>"
        "</section><section><title><p>Three</p></title><p>Again<a l:href=\"#n1\" type=\"note\">[1]</a>, see "
        "<a l:href=\"#s2a\">two a</a>.</p></section>";
    std::string notes = "<title><p>Notes</p></title>"
                        "<section id=\"n1\"><title><p>1</p></title><p>The first note.</p></section>"
                        "<section id=\"n2\"><title><p>2</p></title><p>See <a l:href=\"#n1\" type=\"note\">[1]"
                        "</a>.</p><p>More.</p></section>";
    constexpr int kNotes = 700;
    for (int i = 3; i <= kNotes; ++i) {
        // Each later note refers to one far back and links to a paragraph of the text.
        const int back = i > 520 ? i - 520 : 1;
        notes += fmt::format("<section id=\"n{0}\"><title><p>{0}</p></title><p>Note {0}, see <a l:href=\"#n{1}\" "
                             "type=\"note\">[{1}]</a>{2}.</p></section>",
                             i, back, i % 100 == 0 ? " and <a l:href=\"#p1\">the start</a>" : "");
    }
    const std::string head = "<title><p>The Book</p></title><epigraph><p>Said once.</p></epigraph>";
    const std::string xml = layout::testing::Book(head + main, notes);
    config::DocumentConfig cfg = Config();
    cfg.TOCPage.Placement = common::TOCPagePlacementAfter;
    zevo::testing::ScratchDir dir;
    for (auto mode : {common::FootnotesModeDefault, common::FootnotesModeFloat, common::FootnotesModeFloatRenumbered}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const std::string whole = dir / "whole.pdf";
        ASSERT_TRUE(
            GenerateWith(defaultPDFWriterSteps(), {}, *layout::testing::Prepared(xml, mode), whole, "", cfg, {}));
        for (bool debug : {false, true}) {
            auto book = layout::testing::Prepared(xml, mode);
            book->Debug = debug;
            int parts = 0;
            book->OnBodyPartRead = [&parts, c = book.get()](content::Content::BodyPart part) {
                ++parts;
                c->ReleaseBodyPart(part);
            };
            book->OnBodiesRead = [c = book.get()] { c->ReleaseBodies(); };
            const std::string out = dir / "released.pdf";
            ASSERT_TRUE(GenerateWith(defaultPDFWriterSteps(), {}, *book, out, "", cfg, {}));
            // Three sections and the head of the main body; the notes and their body's head
            // unless the notes float.
            EXPECT_EQ(parts, debug ? 0 : mode == common::FootnotesModeDefault ? 5 + kNotes : 4);
            EXPECT_EQ(zevo::testing::ReadFileBytes(out), zevo::testing::ReadFileBytes(whole)) << "debug " << debug;
        }
    }
}

}  // namespace
}  // namespace zevo::convert::pdf
