// The KFX writer end to end: a small book written bare and in the LZMA envelope, read
// back by ion-js and checked by the KFX checker, the debug files, reproducible bytes,
// the compression setting, a cancellation at every check point, and the style registry
// over the book's CSS.
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "config/config.h"
#include "convert/kfx/dump.h"
#include "convert/kfx/generate.h"
#include "convert/kfx/images.h"
#include "convert/kfx/style/tracer.h"
#include "convert/kfx/testing.h"
#include "support/kfx_ionjs.h"
#include "support/scratch.h"

using namespace zevo;
namespace fs = std::filesystem;
using convert::kfx::testing::MakeBook;

namespace {

const char* kDescription = R"(<title-info><author><first-name>Ann</first-name><last-name>Lee</last-name></author>
<book-title>Small Book</book-title><lang>en</lang></title-info>
<document-info><id>0190a0a0-0000-7000-8000-0000000000aa</id></document-info>)";
const char* kBodies =
    R"(<body><section><title><p>One</p></title><p>Text with a <a l:href="#n1">note</a>.</p></section></body>)"
    R"(<body name="notes"><section id="n1"><p>The note.</p></section></body>)";

struct Written {
    common::Status status;
    std::string path;
    std::unique_ptr<convert::kfx::testing::TestBook> tb;
};

Written Write(const std::string& compression, bool debug = false, const std::string& stylesheet = "") {
    Written w;
    std::string desc = kDescription;
    w.tb = MakeBook(desc, kBodies);
    if (!stylesheet.empty()) {
        fb2::Stylesheet sheet;
        sheet.Type = "text/css";
        sheet.Data = stylesheet;
        w.tb->c->Book->Stylesheets.push_back(std::move(sheet));
    }
    w.tb->c->Debug = debug;
    config::DocumentConfig cfg;
    cfg.KFX.Compression = compression;
    cfg.KFX.CompressionSource = "cli";
    w.path = (w.tb->work / "out/book.kfx");
    w.status = convert::kfx::Generate(w.tb->ctx, *w.tb->c, w.path, w.path, cfg, w.tb->log);
    return w;
}

std::string Read(const std::string& path) {
    auto data = common::ReadFile(path, 1u << 30, "file");
    return data ? *data : std::string();
}

}  // namespace

TEST(KFXGenerate, CheckerPassesBareAndEnveloped) {
    ZEVO_REQUIRE_IONJS();
    for (const char* compression : {"", "none", "lzma"}) {
        SCOPED_TRACE(compression);
        auto w = Write(compression, true, "p { text-indent: 1em; }");
        ASSERT_TRUE(w.status) << w.status.error().Message();
        const auto run = zevo::testing::RunKFXScript("check.js", {w.path, "--title", "Small Book", "--language", "en"});
        EXPECT_TRUE(run.ok) << run.output;
        // The checker does look: another title is a problem.
        const auto wrong = zevo::testing::RunKFXScript("check.js", {w.path, "--title", "Other", "--language", "en"});
        EXPECT_FALSE(wrong.ok);
        EXPECT_NE(wrong.output.find("title Small Book"), std::string::npos) << wrong.output;
        const auto none = zevo::testing::RunKFXScript("check.js", {w.path, "--title", "Small Book", "--language", ""});
        EXPECT_FALSE(none.ok);
        EXPECT_NE(none.output.find("language en"), std::string::npos) << none.output;
        const std::string work = w.tb->c->WorkDir;
        EXPECT_TRUE(fs::exists(work + "/book.debug.txt"));
        EXPECT_TRUE(fs::exists(work + "/book.stylesheet.css"));
        const bool lzma = std::string(compression) == "lzma";
        EXPECT_EQ(fs::exists(work + "/book.envelope.txt"), lzma);
        EXPECT_EQ(fs::exists(work + "/book.inner.kfx"), lzma);
        if (lzma) {
            const auto inner = zevo::testing::RunKFXScript("check.js", {w.path, "--inner", work + "/book.inner.kfx"});
            EXPECT_TRUE(inner.ok) << inner.output;
        }
        EXPECT_EQ(w.tb->sink->Find("KFX generation completed").size(), 1u);
        EXPECT_EQ(w.tb->sink->Find("KFX envelope encoded").size(), lzma ? 1u : 0u);
    }
}

TEST(KFXGenerate, DebugFileLayout) {
    auto w = Write("lzma", true);
    ASSERT_TRUE(w.status) << w.status.error().Message();
    const std::string debug = Read(w.tb->c->WorkDir + "/book.debug.txt");
    ASSERT_TRUE(debug.starts_with("KFX compression: lzma (source: cli)\n\nKFX envelope: ProtectedData@2.0, unencrypted, "
                                  "compression=lzma, pages=1, page_size=4096, "))
        << debug.substr(0, 300);
    const auto dump = debug.find("\n\n=== KFX Fragments ===\n\n");
    ASSERT_NE(dump, std::string::npos);
    EXPECT_NE(debug.find("### document_data ($538) (1 fragments)\n\n  [root fragment]\n  value: "), std::string::npos);
    EXPECT_NE(debug.find("\n  pretty:\n    reading_orders:\n    - name: default\n      sections: [c0, c1]\n    "
                         "font_size: 1em\n    line_height: 1.2em\n    column_count: auto\n    direction: ltr\n    "
                         "selection: enabled\n    spacing_percent_base: width\n    writing_mode: horizontal_tb\n    "
                         "max_id: 1006\n\n"),
              std::string::npos)
        << debug.substr(dump);
    EXPECT_TRUE(debug.ends_with("\n\n"));
    EXPECT_FALSE(fs::exists(w.tb->c->WorkDir + "/book.stylesheet.css")) << "the book has no CSS";
    EXPECT_NE(Read(w.tb->c->WorkDir + "/book.envelope.txt").find("Page 0: decoded=[0,"), std::string::npos);
}

// The whole debug file of the small book with a stylesheet, in the envelope: the
// compression line, the envelope summary, the container summary and the fragment dump.
// Set ZEVO_UPDATE_GOLDEN=1 to rewrite the expected text after an intended change.
TEST(KFXGenerate, DebugFileGolden) {
    auto w = Write("lzma", true, "p { text-indent: 1em; } h1 { font-size: 140%; }");
    ASSERT_TRUE(w.status) << w.status.error().Message();
    const std::string got = Read(w.tb->c->WorkDir + "/book.debug.txt");
    const std::string path = std::string(ZEVO_TEST_FIXTURES) + "/kfx/book.debug.txt";
    if (std::getenv("ZEVO_UPDATE_GOLDEN")) {
        zevo::testing::WriteFileBytes(path, got);
        GTEST_SKIP() << "rewrote " << path;
    }
    EXPECT_EQ(got, zevo::testing::ReadFileBytes(path));
}

TEST(KFXGenerate, SameBookSameBytes) {
    for (const char* compression : {"none", "lzma"}) {
        auto a = Write(compression), b = Write(compression);
        ASSERT_TRUE(a.status && b.status);
        const std::string x = Read(a.path), y = Read(b.path);
        EXPECT_FALSE(x.empty());
        EXPECT_TRUE(x == y) << compression;
        // A debug run holds every value from the start, where the plain one makes some
        // only as their records are written: the bytes are the same.
        auto d = Write(compression, true);
        ASSERT_TRUE(d.status);
        EXPECT_TRUE(Read(d.path) == x) << compression;
    }
}

TEST(KFXGenerate, CompressionSetting) {
    for (const char* bad : {"LZMA", "xz"}) {
        auto w = Write(bad);
        ASSERT_FALSE(w.status);
        EXPECT_EQ(w.status.error().Message(), "unsupported KFX compression \"" + std::string(bad) + "\"");
        EXPECT_FALSE(fs::exists(w.path));
        EXPECT_TRUE(w.tb->sink->Find("KFX generation completed").empty());
    }
}

namespace {

// The check points a run reaches (recorded while none is chosen), and the one to stop at.
std::mutex points_mu;
std::set<std::string> points_seen;
std::string stop_point;
std::stop_source* stop_at = nullptr;

void AtCheckPoint(const common::Context&, std::string_view where) {
    std::lock_guard lock(points_mu);
    if (stop_at == nullptr) {
        points_seen.emplace(where);
    } else if (where == stop_point) {
        stop_at->request_stop();
    }
}

// A log output that notes whether the run completed.
class Completion : public utils::log::Sink {
public:
    bool Admits(utils::log::Level) const override { return true; }
    void Write(const utils::log::Entry& e) override {
        if (e.message == "KFX generation completed") completed_ = true;
    }
    bool completed_ = false;
};

struct Stopped {
    common::Status status;
    bool written = false, completed = false;
};

// How the small book is written: in the envelope or not, with its debug files or not.
struct WriteMode {
    const char* name;
    const char* compression;
    bool debug;
};

// Writes the small book as mode says, stopping at the named check point (none: records
// the points reached).
Stopped RunStoppingAt(const std::string& point, const WriteMode& mode) {
    auto tb = MakeBook(kDescription, kBodies);
    // An embedded font and an image, so that the image and font steps are reached.
    fb2::Stylesheet sheet;
    sheet.Type = "text/css";
    sheet.Data = "@font-face { font-family: F; src: url(f.ttf); } body { font-family: F; } p { margin: 0 }";
    sheet.Resources.push_back(fb2::StylesheetResource{"f.ttf", "", "font/ttf", std::string("\0\1\0\0", 4), "", true});
    tb->c->Book->Stylesheets.push_back(std::move(sheet));
    auto svg = std::make_shared<content::BookImage>();
    svg->MimeType = "image/svg+xml";
    svg->Data = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><rect width="2" height="2"/></svg>)";
    tb->c->ImagesIndex["pic"] = svg;
    tb->c->Book->VignetteIDs[common::VignettePosBookTitleTop()] = "pic";
    tb->c->Debug = mode.debug;
    std::stop_source stop;
    {
        std::lock_guard lock(points_mu);
        stop_point = point;
        stop_at = point.empty() ? nullptr : &stop;
    }
    auto sink = std::make_shared<Completion>();
    utils::log::Logger log{{sink}};
    common::Context ctx = tb->ctx;
    ctx.stop = stop.get_token();
    config::DocumentConfig cfg;
    cfg.KFX.Compression = mode.compression;
    const std::string path = (tb->work / "out/book.kfx");
    common::SetCheckPointHook(&AtCheckPoint);
    Stopped out{convert::kfx::Generate(ctx, *tb->c, path, path, cfg, log)};
    common::SetCheckPointHook(nullptr);
    {
        std::lock_guard lock(points_mu);
        stop_at = nullptr;
    }
    out.written = fs::exists(path);
    out.completed = sink->completed_;
    return out;
}

}  // namespace

TEST(KFXGenerate, CancellationAtEveryCheckPoint) {
    for (const WriteMode& mode : {WriteMode{"in the envelope, debug", "lzma", true},
                                  WriteMode{"in the envelope, from the file", "lzma", false},
                                  WriteMode{"streamed", "none", false}}) {
        SCOPED_TRACE(mode.name);
        const bool enveloped = std::string_view(mode.compression) == "lzma";
        {
            std::lock_guard lock(points_mu);
            points_seen.clear();
        }
        const Stopped full = RunStoppingAt("", mode);
        ASSERT_TRUE(full.status) << full.status.error().Message();
        EXPECT_TRUE(full.written);
        const std::set<std::string> seen = points_seen;
        // The points of the driver and the envelope, at the least; every point the run
        // reaches is tried.
        std::vector<std::string> expected{"kfx.start",     "kfx.fragments", "kfx.styles",
                                          "kfx.image",     "kfx.images",    "kfx.add",
                                          "kfx.add.font",  "kfx.container", "kfx.container.written",
                                          "kfx.directory", "kfx.write"};
        if (enveloped)
            for (const char* p : {"kfx.envelope", "kfx.envelope.encode", "kfx.envelope.page", "kfx.envelope.check",
                                  "kfx.envelope.ion", "kfx.envelope.inspect"})
                expected.emplace_back(p);
        for (const std::string& p : expected) EXPECT_TRUE(seen.contains(p)) << p << " was not reached";
        for (const std::string& point : seen) {
            SCOPED_TRACE(point);
            const Stopped s = RunStoppingAt(point, mode);
            ASSERT_FALSE(s.status);
            EXPECT_TRUE(s.status.error().Is(common::ErrCanceled()));
            // Only the envelope's errors are wrapped.
            const std::map<std::string, std::string> wrapped = {
                {"kfx.envelope", "compress KFX: context canceled"},
                {"kfx.envelope.encode", "compress KFX: encode envelope frame: context canceled"},
                {"kfx.envelope.page", "compress KFX: encode envelope frame: context canceled"},
                {"kfx.envelope.check", "compress KFX: inspect encoded envelope: context canceled"},
                {"kfx.envelope.ion", "compress KFX: inspect encoded envelope: read envelope index: context canceled"},
                {"kfx.envelope.inspect", "compress KFX: inspect encoded envelope: read frame 0: context canceled"},
            };
            const std::string message = s.status.error().Message();
            if (auto w = wrapped.find(point); w != wrapped.end())
                EXPECT_EQ(message, w->second);
            else if (point.starts_with("kfx.envelope"))
                EXPECT_TRUE(message.starts_with("compress KFX: ") && message.ends_with(": context canceled")) << message;
            else
                EXPECT_EQ(message, "context canceled");
            EXPECT_FALSE(s.written);
            EXPECT_FALSE(s.completed);
        }
    }
}

TEST(KFXGenerate, StyleRegistryFromTheBooksCSS) {
    fb2::List<fb2::Stylesheet> sheets;
    const auto add = [&](std::string type, std::string data) {
        fb2::Stylesheet s;
        s.Type = std::move(type);
        s.Data = std::move(data);
        sheets.push_back(std::move(s));
    };
    add("text/css", ".note { color: red }");
    add("image/png", ".ignored { color: blue }");
    add("", "p.note::before { content: '*'; color: red }");
    auto sink = std::make_shared<utils::log::MemorySink>();
    auto built = convert::kfx::buildStyleRegistry(sheets, nullptr, utils::log::Logger({sink}));
    ASSERT_TRUE(built.CSS.has_value());
    const auto* note = built.Registry.Find("note");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->Properties.GetInt(convert::kfx::model::SymTextColor), 0xFFFF0000);
    EXPECT_EQ(built.Registry.Find("ignored"), nullptr);
    ASSERT_NE(built.Registry.FindPseudoContent("note"), nullptr);
    EXPECT_EQ(built.Registry.FindPseudoContent("note")->Before, "*");
    const auto warnings = sink->Find("CSS conversion warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(utils::log::FieldText(warnings[0], "warning"),
              "pseudo-element \"p.note::before\" has property \"color\" which will be ignored (only 'content' is "
              "supported)");
    EXPECT_EQ(sink->Find("CSS stylesheets processed").size(), 1u);
}

// A book without a stylesheet of its own gets the built-in one alone, whose registry was
// made at build time: the same registry and the same log as parsing and mapping it (as
// a traced run does), without the parsed sheet.
TEST(KFXGenerate, StyleRegistryOfTheBuiltInStylesheetIsReadyMade) {
    fb2::List<fb2::Stylesheet> sheets;
    fb2::Stylesheet builtin;
    builtin.Type = "text/css";
    builtin.Data = std::string(config::DefaultStylesheet());
    sheets.push_back(builtin);
    const zevo::testing::ScratchDir dir;
    convert::kfx::style::StyleTracer tracer(dir.Path());
    auto ready_sink = std::make_shared<utils::log::MemorySink>();
    auto made_sink = std::make_shared<utils::log::MemorySink>();
    auto ready = convert::kfx::buildStyleRegistry(sheets, nullptr, utils::log::Logger({ready_sink}).Named("convert"));
    auto made = convert::kfx::buildStyleRegistry(sheets, &tracer, utils::log::Logger({made_sink}).Named("convert"));
    EXPECT_FALSE(ready.CSS.has_value());
    ASSERT_TRUE(made.CSS.has_value());
    EXPECT_TRUE(made.CSS->FontFaces().empty());

    ASSERT_EQ(ready.Registry.Order(), made.Registry.Order());
    for (const std::string& name : made.Registry.Order()) {
        const auto* r = ready.Registry.Find(name);
        const auto* m = made.Registry.Find(name);
        ASSERT_NE(r, nullptr) << name;
        EXPECT_EQ(r->Parent, m->Parent) << name;
        EXPECT_TRUE(r->Properties == m->Properties) << name;
        EXPECT_EQ(r->Hidden, m->Hidden) << name;
        EXPECT_EQ(r->DescendantReplacement, m->DescendantReplacement) << name;
    }
    EXPECT_EQ(ready.Registry.PseudoContent().has_value(), made.Registry.PseudoContent().has_value());
    const auto ready_log = ready_sink->Entries(), made_log = made_sink->Entries();
    ASSERT_EQ(ready_log.size(), made_log.size());
    for (std::size_t i = 0; i < made_log.size(); ++i) {
        EXPECT_EQ(ready_log[i].level, made_log[i].level) << made_log[i].message;
        EXPECT_EQ(ready_log[i].logger, made_log[i].logger) << made_log[i].message;
        EXPECT_EQ(ready_log[i].message, made_log[i].message);
        EXPECT_EQ(ready_log[i].fields.size(), made_log[i].fields.size()) << made_log[i].message;
    }

    // Anything more than the built-in text is parsed and mapped.
    sheets.front().Data += " ";
    EXPECT_TRUE(convert::kfx::buildStyleRegistry(sheets, nullptr, utils::log::Logger()).CSS.has_value());
}

// The largest sum of positions of one section: an EID counts for the first section (by
// name) that lists it, EIDs no section lists for one more; EIDs close together and far
// apart alike.
TEST(KFXGenerate, LargestSectionPositions) {
    using convert::kfx::position::PositionItem;
    using convert::kfx::largestSectionPositions;
    auto item = [](std::int64_t eid, std::int64_t length) { return PositionItem{eid, length, false, {}, {}}; };
    for (const std::int64_t spread : {std::int64_t{1}, std::int64_t{1} << 40}) {
        SCOPED_TRACE(spread);
        auto e = [&](std::int64_t n) { return 1000 + n * spread; };
        const convert::kfx::position::SectionEIDs sections = {
            {"c0", {e(0), e(1), e(2)}}, {"c1", {e(3), e(4)}}, {"c10", {e(2), e(5)}}};
        // c0: 10 + 1 + 5 (its e(2) too) = 16; c1: 7 + 8 = 15; c10: 3; unlisted: 9 + 9 = 18.
        EXPECT_EQ(largestSectionPositions(sections, {item(e(0), 10), item(e(1), 1), item(e(2), 5), item(e(3), 7),
                                                     item(e(4), 8), item(e(5), 3)}),
                  16);
        EXPECT_EQ(largestSectionPositions(sections, {item(e(3), 7), item(e(4), 8), item(e(9), 9), item(7, 9)}), 18);
        EXPECT_EQ(largestSectionPositions(sections, std::vector<PositionItem>{}), 0);
    }
    EXPECT_EQ(largestSectionPositions({}, {item(1000, 4), item(1001, 2)}), 6);
}

// The names taken from each content fragment as it is added are those the scans of the
// finished fragments find: link targets of nested entries and of every storyline (and
// of none but storylines), each once and in order; styles by symbol and by name;
// resource names anywhere, in string-keyed structs too.
TEST(KFXGenerate, ContentNamesTakenAsAddedMatchTheScansOfTheFragments) {
    using namespace convert::kfx::model;
    auto event = [](Value link) { return StructValue().Set(SymLinkTo, std::move(link)); };
    auto entry = [](ListValue events, ListValue children = {}) {
        StructValue s = StructValue().SetSymbol(SymType, SymText).SetList(SymStyleEvents, std::move(events));
        if (children.Len() > 0) s.SetList(SymContentList, std::move(children));
        return s;
    };
    auto story = [](const std::string& name, ListValue entries) {
        return NewNamedFragment(SymStoryline, name,
                                StructValue().Set(SymStoryName, SymbolByNameValue{name}).SetList(SymContentList,
                                                                                                 std::move(entries)));
    };
    FragmentList list;
    ASSERT_TRUE(list.Add(story(
        "l1", ListValue(entry(ListValue(event(std::string("n2")), event(std::string("n2")), event(std::string()))),
                        entry(ListValue(event(SymbolByNameValue{"n1"})),
                              ListValue(entry(ListValue(event(std::string("deep")))))),
                        StructValue().Set(SymStyle, SymbolByNameValue{"s1J"}).Set(SymResourceName,
                                                                                 SymbolByNameValue{"rsrc1"})))));
    ASSERT_TRUE(list.Add(story("l2", ListValue(entry(ListValue(event(std::string("n1")), event(std::string("n3")))),
                                               StructValue().Set(SymStyle, SymText)))));
    ASSERT_TRUE(list.Add(NewNamedFragment(
        SymSection, "c1",
        StructValue().SetList(SymContentList, ListValue(entry(ListValue(event(std::string("not-a-story"))))))
            .Set(SymStyle, SymbolByNameValue{"s2"}))));
    ASSERT_TRUE(list.Add(NewNamedFragment(SymContent, "content_1",
                                          StringStruct{{"x", StructValue().Set(SymResourceName, std::string("rsrc2"))},
                                                       {"y", StructValue().Set(SymStyle, SymbolByNameValue{"hidden"})}})));

    convert::kfx::ContentNames names;
    for (const auto& f : list.All()) names.Take(*f);
    EXPECT_EQ(names.LinkTargets(), convert::kfx::collectLinkTargets(list));
    EXPECT_EQ(names.LinkTargets(), (std::map<std::string, bool>{{"deep", true}, {"n1", true}, {"n2", true},
                                                                 {"n3", true}}));
    EXPECT_EQ(names.Resources, convert::kfx::collectReferencedResourceNames(&list));
    EXPECT_EQ(names.Resources, (std::set<std::string, std::less<>>{"rsrc1", "rsrc2"}));
    auto reg = convert::kfx::style::DefaultStyleRegistry();
    reg.ResetUsed();
    for (const auto& f : list.All()) reg.scanValueForStyles(f->Value);
    EXPECT_EQ(names.Styles.size(), reg.UsedCount());
    for (const auto& name : names.Styles) EXPECT_TRUE(reg.IsUsed(name)) << name;
    EXPECT_TRUE(names.Styles.contains("s1J") && names.Styles.contains("s2") && !names.Styles.contains("hidden"));
}

// The storylines let each part of the bodies go once it is made: the later parts that
// point back into it (a link to an id in an earlier section, notes and their back-links
// to references in the main body, a note referring to another, the contents page) read
// nothing of it, so the file is the one made from the whole book, in every footnote mode.
TEST(KFXGenerate, BodyPartsLetGoAsTheyArePassedGiveTheFileOfTheWholeBook) {
    const std::string bodies =
        R"(<body><title><p>The Book</p></title><epigraph><p>Said once.</p></epigraph>)"
        R"(<section id="s1"><title><p>One</p></title>)"
        R"(<p id="p1">Start<a l:href="#n1" type="note">[1]</a>.</p></section>)"
        R"(<section id="s2"><title><p>Two</p></title><p>Lead.</p>)"
        R"(<section id="s2a"><title><p>Two A</p></title><p>Inner<a l:href="#n2" type="note">[2]</a>.</p></section>)"
        R"(<section id="s2b"><title><p>Two B</p></title><p>Back to <a l:href="#p1">the start</a>.</p></section>)"
        R"(</section>)"
        R"(<section><title><p>Three</p></title>)"
        R"(<p>Again<a l:href="#n1" type="note">[1]</a>, see <a l:href="#s2a">two a</a>.</p></section>)"
        R"(</body>)"
        R"(<body name="notes"><title><p>Notes</p></title>)"
        R"(<section id="n1"><title><p>1</p></title><p>The first note.</p></section>)"
        R"(<section id="n2"><title><p>2</p></title>)"
        R"(<p>See also <a l:href="#n1" type="note">[1]</a>.</p><p>More.</p></section>)"
        R"(</body>)";
    config::DocumentConfig cfg;
    cfg.TOCPage.Placement = common::TOCPagePlacementAfter;
    for (auto mode : {common::FootnotesModeDefault, common::FootnotesModeFloat}) {
        SCOPED_TRACE(static_cast<int>(mode));
        auto write = [&](bool release, bool debug, int* parts) {
            auto tb = MakeBook(kDescription, bodies);
            tb->c->FootnotesMode = mode;
            tb->c->Debug = debug;
            if (release) {
                tb->c->OnBodyPartRead = [parts, c = tb->c.get()](content::Content::BodyPart part) {
                    ++*parts;
                    c->ReleaseBodyPart(part);
                };
                tb->c->OnBodiesRead = [c = tb->c.get()] { c->ReleaseBodies(); };
            }
            const std::string path = tb->work / "out/book.kfx";
            EXPECT_TRUE(convert::kfx::Generate(tb->ctx, *tb->c, path, path, cfg, tb->log));
            return Read(path);
        };
        int unused = 0;
        const std::string whole = write(false, false, &unused);
        ASSERT_FALSE(whole.empty());
        int parts = 0;
        EXPECT_TRUE(write(true, false, &parts) == whole);
        // Three sections and the head of the main body, two notes and the notes' head.
        EXPECT_EQ(parts, 7);
        int debugParts = 0;
        EXPECT_TRUE(write(true, true, &debugParts) == write(false, true, &unused));
        EXPECT_EQ(debugParts, 0);
    }
}

TEST(KFXGenerate, AStorylineLongEnoughToBePackedGivesTheBytesOfTheDebugRun) {
    // The notes body's storyline has an entry a note: past a few thousand, a plain run packs
    // its entries as they are made, where a debug run keeps them as values.
    std::string bodies = R"(<body><section><title><p>One</p></title><p>See <emphasis>these</emphasis>)";
    for (int i = 1; i <= 4100; i += 1000) bodies += "<a l:href=\"#n" + std::to_string(i) + "\" type=\"note\">[" + std::to_string(i) + "]</a>";
    bodies += R"(.</p></section></body><body name="notes">)";
    for (int i = 1; i <= 4100; ++i) {
        const std::string n = std::to_string(i);
        bodies += "<section id=\"n" + n + "\"><title><p>" + n + "</p></title><p>Note <strong>" + n +
                  "</strong>" + (i % 700 == 0 ? R"( and <a l:href="#n1" type="note">[1]</a>)" : "") + ".</p></section>";
    }
    bodies += "</body>";
    auto write = [&](bool debug) {
        auto tb = MakeBook(kDescription, bodies);
        tb->c->Debug = debug;
        config::DocumentConfig cfg;
        const std::string path = tb->work / "out/book.kfx";
        EXPECT_TRUE(convert::kfx::Generate(tb->ctx, *tb->c, path, path, cfg, tb->log));
        return Read(path);
    };
    const std::string plain = write(false);
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(write(true) == plain);
}
