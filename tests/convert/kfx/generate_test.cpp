// The KFX writer end to end: a small book written bare and in the LZMA envelope, read
// back by ion-js and checked by the KFX checker, the debug files, reproducible bytes,
// the compression setting, a cancellation at every check point, and the style registry
// over the book's CSS.
#include <filesystem>
#include <stop_token>
#include <string>

#include <gtest/gtest.h>

#include "common/files.h"
#include "convert/kfx/dump.h"
#include "convert/kfx/generate.h"
#include "convert/kfx/testing.h"
#include "support/kfx_ionjs.h"

using namespace zevo;
namespace fs = std::filesystem;
using kfx_testing::MakeBook;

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
    std::unique_ptr<kfx_testing::TestBook> tb;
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
    w.path = (w.tb->work.Path() / "out" / "book.kfx").string();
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
    EXPECT_NE(debug.find("\n  pretty:\n    reading_orders:\n    - name: default\n    font_size: 1em\n    "
                         "line_height: 1.2em\n    column_count: auto\n    direction: ltr\n    selection: enabled\n    "
                         "spacing_percent_base: width\n    writing_mode: horizontal_tb\n    max_id: 999\n\n"),
              std::string::npos)
        << debug.substr(dump);
    EXPECT_TRUE(debug.ends_with("\n\n"));
    EXPECT_FALSE(fs::exists(w.tb->c->WorkDir + "/book.stylesheet.css")) << "the book has no CSS";
    EXPECT_NE(Read(w.tb->c->WorkDir + "/book.envelope.txt").find("Page 0: decoded=[0,"), std::string::npos);
}

TEST(KFXGenerate, SameBookSameBytes) {
    for (const char* compression : {"none", "lzma"}) {
        auto a = Write(compression), b = Write(compression);
        ASSERT_TRUE(a.status && b.status);
        const std::string x = Read(a.path), y = Read(b.path);
        EXPECT_FALSE(x.empty());
        EXPECT_TRUE(x == y) << compression;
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

// A log output that requests a stop when a record with the given message arrives.
class StopAt : public utils::log::Sink {
public:
    StopAt(std::string message, std::stop_source stop) : message_(std::move(message)), stop_(std::move(stop)) {}
    bool Admits(utils::log::Level) const override { return true; }
    void Write(const utils::log::Entry& e) override {
        if (e.message == message_) stop_.request_stop();
        if (e.message == "KFX generation completed") completed_ = true;
    }
    bool completed_ = false;

private:
    std::string message_;
    std::stop_source stop_;
};

}  // namespace

TEST(KFXGenerate, CancellationAtEveryCheckPoint) {
    // Each record is logged just before a check point: the start of the fragments, the end
    // of the style registry, the container and the output file.
    const char* points[] = {"KFX generation starting", "Combined CSS", "Built fragments", "KFX envelope encoded"};
    for (const char* at : points) {
        SCOPED_TRACE(at);
        auto tb = MakeBook(kDescription, kBodies);
        fb2::Stylesheet sheet;
        sheet.Type = "text/css";
        sheet.Data = "p { margin: 0 }";
        tb->c->Book->Stylesheets.push_back(std::move(sheet));
        tb->c->Debug = true;
        std::stop_source stop;
        auto sink = std::make_shared<StopAt>(at, stop);
        utils::log::Logger log{{sink}};
        common::Context ctx = tb->ctx;
        ctx.stop = stop.get_token();
        config::DocumentConfig cfg;
        cfg.KFX.Compression = "lzma";
        const std::string path = (tb->work.Path() / "out" / "book.kfx").string();
        auto s = convert::kfx::Generate(ctx, *tb->c, path, path, cfg, log);
        ASSERT_FALSE(s);
        EXPECT_TRUE(s.error().Is(common::ErrCanceled()));
        EXPECT_EQ(s.error().Message(), "context canceled");
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(sink->completed_);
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
