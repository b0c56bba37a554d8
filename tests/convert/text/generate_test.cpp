// Generate: its checks, log records and error texts, the written file, and the
// external image folder staged beside the temporary output and published after the
// book.
#include "convert/text/generate.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <stop_token>
#include <vector>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scratch.h"
#include "common/strings.h"
#include "convert/text/companions.h"
#include "convert/text/testing.h"

namespace zevo::convert::text {
namespace {

namespace fs = std::filesystem;
using testing::HandContent;
using ::testing::HasSubstr;

// Runs Generate and Render on contents built by hand and compares return values, error texts, log
// records and the files left on disk. GenerateTest gives each test a scratch folder, a
// configuration and a logger whose records stay in memory. ExternalImagesTest adds the external
// image mode, where the calls have an order: Generate writes the book to a temporary path and
// stages the images under a folder derived from that path, then PublishCompanions moves them
// beside the final name or DiscardCompanions drops them. The claims test needs none of this and
// works on names alone.
constexpr const char* kImagesDir = "images-0191d5c8-5f3a-7c00-8000-000000000001";

// gtest builds a new object for each test, so a change to cfg_ or a record in sink_ cannot reach
// the next one.
class GenerateTest : public ::testing::Test {
protected:
    // The umask belongs to the whole process and takes bits off the mode of new files. Fixing it
    // at 022 keeps the 0644 check below independent of the shell that starts the tests.
    void SetUp() override { ::umask(022); }

    // Parses the fixture anew on each call and hands the content to the caller. A test may write
    // *Book(...) straight into a call, because the temporary lives until the full expression ends.
    std::unique_ptr<content::Content> Book(common::OutputFmt format) {
        return HandContent(fb2::testing::Fixture("text-writer.fb2"), format);
    }

    config::DocumentConfig cfg_ = testing::BuiltinConfig().Document;
    // Must stay above log_: members are initialised in declaration order and log_ takes this
    // pointer.
    std::shared_ptr<utils::log::MemorySink> sink_ = std::make_shared<utils::log::MemorySink>();
    utils::log::Logger log_{{sink_}};
    zevo::testing::ScratchDir dir_;
};

// Each refusal must come before the first log record and before a file is created, which the
// checks after the loop confirm.
TEST_F(GenerateTest, RefusesWhatItCannotWrite) {
    auto md = Book(common::OutputFmtMd);
    auto epub = Book(common::OutputFmtEpub2);
    std::stop_source stopped;
    // The stop is requested before any call, so the context made from this source is cancelled
    // from the start.
    stopped.request_stop();
    const common::Context cancelled{stopped.get_token(), nullptr};
    const std::string out = dir_ / "out.md";

    content::Content bookless;
    // A supported format is set so that the absent book is the only ground for refusal.
    bookless.OutputFormat = common::OutputFmtTxt;

    // One refused call and the exact message it gives. The content pointer does not own; the
    // contents above outlive the table.
    struct Case {
        const common::Context ctx;
        content::Content* c;
        std::string error;
    };
    const Case cases[] = {
        {cancelled, md.get(), common::ErrCanceled().Message()},
        {{}, &bookless, "content is required"},
        {{}, epub.get(), "unsupported text output format: epub2"},
    };
    for (const Case& tc : cases) {
        auto s = Generate(tc.ctx, *tc.c, out, out, cfg_, false, log_);
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error().Message(), tc.error);
    }
    // The table compares only the text; this checks that the error is also recognised as the
    // cancellation error itself, which callers can test for.
    EXPECT_TRUE(Generate(cancelled, *md, out, out, cfg_, false, log_).error().Is(common::ErrCanceled()));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(sink_->Entries().empty());

    // Render takes pointers where Generate takes references, so a null configuration can only be
    // tried here.
    EXPECT_EQ(Render(&bookless, &cfg_, out).error().Message(), "content is required");
    EXPECT_EQ(Render(md.get(), nullptr, out).error().Message(), "document config is required");
}

TEST_F(GenerateTest, WritesTheRenderedFileAndLogsStartAndCompletion) {
    auto c = Book(common::OutputFmtTxt);
    // Rendered from a content of its own, so that c reaches Generate without having been rendered
    // before.
    const std::string expected = *Render(Book(common::OutputFmtTxt).get(), &cfg_, dir_ / "book.txt");

    // The driver's reserved file exists, possibly longer than the book: it is truncated.
    const std::string tmp = dir_ / ".zevo-output-1.tmp";
    // Twice the length of the book: were the file not truncated, the second half would still be
    // x's and the comparison would fail.
    zevo::testing::WriteFileBytes(tmp, std::string(expected.size() * 2, 'x'));
    ASSERT_TRUE(Generate({}, *c, tmp, dir_ / "book.txt", cfg_, false, log_));
    EXPECT_EQ(zevo::testing::ReadFileBytes(tmp), expected);

    auto start = sink_->Find("Text generation starting");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(utils::log::FieldText(start[0], "format"), "txt");
    EXPECT_EQ(utils::log::FieldText(start[0], "output"), tmp);
    EXPECT_EQ(utils::log::FieldText(start[0], "final_output"), dir_ / "book.txt");
    auto done = sink_->Find("Text generation completed");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(utils::log::FindField(done[0], "elapsed"), nullptr);

    // A missing folder is created; a new file gets 0644; no final path, no field.
    sink_->Clear();
    const std::string nested = dir_ / "a/b/book.txt";
    ASSERT_TRUE(Generate({}, *Book(common::OutputFmtTxt), nested, "", cfg_, false, log_));
    struct stat st {};
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Clearing the sink first matters here: otherwise entry 0 would be the record of the earlier
    // call, which does have the field.
    EXPECT_EQ(utils::log::FindField(sink_->Find("Text generation starting").at(0), "final_output"), nullptr);
}

// Two paths that fail at different steps: the first when the parent folder is made, the second
// when the file itself is opened.
TEST_F(GenerateTest, ReportsFolderAndWriteFailuresWithoutCompletionRecord) {
    const std::string blocker = dir_ / "file";
    zevo::testing::WriteFileBytes(blocker, "x");
    // The parent would have to be created below a regular file, which the file system refuses.
    auto s = Generate({}, *Book(common::OutputFmtMd), blocker + "/sub/out.md", "", cfg_, false, log_);
    ASSERT_FALSE(s.has_value());
    EXPECT_THAT(s.error().Message(), ::testing::StartsWith("unable to create output directory: "));

    fs::create_directory(dir_ / "adir");
    // The output path is itself a folder: its parent exists, so the first step passes and the
    // write fails.
    s = Generate({}, *Book(common::OutputFmtMd), dir_ / "adir", "", cfg_, false, log_);
    ASSERT_FALSE(s.has_value());
    EXPECT_THAT(s.error().Message(), ::testing::StartsWith("unable to write output file: "));
    EXPECT_TRUE(sink_->Find("Text generation completed").empty());
}

// A book far longer than what the writer holds before writing out: a citation that
// runs across the point where it would write out, a note reference late in the text
// and white space at both ends of the book. The file is the rendered text; a citation
// is indented whole; a back-link location counts the blocks written out before it.
TEST_F(GenerateTest, WritesALongBookAsItGoes) {
    std::string body = "<body><section><empty-line/>";
    // In plain text these paragraphs take about 49,900 bytes with their blank lines and the quoted
    // lines about 28,900 more, so the 65,536th byte falls inside the citation.
    for (int i = 0; i < 1500; ++i) body += fmt::format("<p>Paragraph {} of the long text.</p>", i);
    body += "<cite>";
    for (int i = 0; i < 1500; ++i) body += fmt::format("<p>Quoted line {}</p>", i);
    body += "</cite><p>Late<a l:href=\"#n1\" type=\"note\">1</a> and again<a l:href=\"#n1\" type=\"note\">1</a></p>"
            "<empty-line/></section></body><body name=\"notes\"><section id=\"n1\"><title><p>1</p></title>"
            "<p>The note.</p></section></body>";
    const std::string xml = "<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>"
                            "</title-info></description>" + body + "</FictionBook>";

    for (common::OutputFmt format : {common::OutputFmtTxt, common::OutputFmtMd}) {
        SCOPED_TRACE(common::String(format));
        auto c = HandContent(xml, format, common::FootnotesModeDefault, "");
        // The template prints the location number alone, so the link text can be compared with a
        // block counted by hand.
        c->BacklinkTemplate = "{{ .LocationNumber }}";
        const std::string out = dir_ / ("book" + std::string(common::Ext(format)));
        ASSERT_TRUE(Generate({}, *c, out, out, cfg_, false, log_));
        const std::string text = zevo::testing::ReadFileBytes(out);
        ASSERT_GT(text.size(), 64u * 1024);
        // The same content is rendered a second time, so this also needs a render to leave the
        // content fit for another.
        EXPECT_EQ(text, *Render(c.get(), &cfg_, out));
        EXPECT_FALSE(common::IsSpace(static_cast<unsigned char>(text.front())));
        EXPECT_TRUE(text.ends_with("\n") && !text.ends_with(" \n") && !text.ends_with("\n\n"));

        std::vector<std::string> blocks;
        // Splits at blank lines. The last piece has no separator after it and is taken to the end
        // of the text, so it keeps the final newline.
        for (std::size_t at = 0;;) {
            const std::size_t end = text.find("\n\n", at);
            blocks.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos) break;
            at = end + 2;
        }
        if (format == common::OutputFmtTxt) {
            EXPECT_NE(std::find(blocks.begin(), blocks.end(), "  Quoted line 0"), blocks.end());
            EXPECT_NE(std::find(blocks.begin(), blocks.end(), "  Quoted line 1499"), blocks.end());
            // A quoted line right after a blank line would have lost its two-space indent.
            EXPECT_EQ(text.find("\n\nQuoted line"), std::string::npos);
            continue;
        }
        // Both references are in one block; the back-link line names it twice.
        std::size_t refBlock = 0;
        // Locations count from 1, hence i + 1. If no block holds the anchor, refBlock stays 0 and
        // the next assertion fails.
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].find("<a id=\"ref-n1-2\">") != std::string::npos) refBlock = i + 1;
        }
        // 1500 paragraphs and 1500 quoted lines come before the reference, so its number lies
        // above 3000.
        ASSERT_GT(refBlock, 3000u);
        const std::string n = std::to_string(refBlock);
        EXPECT_THAT(text, HasSubstr("[" + n + "](book.md#ref-n1-1)\u00A0[" + n + "](book.md#ref-n1-2)"));
    }
}

class ExternalImagesTest : public GenerateTest {
protected:
    // The base SetUp has to be called by hand, since this override replaces it; without the call
    // the umask would not be set.
    void SetUp() override {
        GenerateTest::SetUp();
        cfg_.Images.Markdown = common::MarkdownImageModeExternal;
    }
    // These initialisers may use dir_ because the base class is constructed first.
    std::string tmp_ = dir_ / ".zevo-output-2.tmp";
    std::string final_ = dir_ / "book.md";
    common::Context ctx_;
    bool overwrite_ = false;
};

TEST_F(ExternalImagesTest, StagesImagesUntilTheBookIsPublished) {
    ASSERT_TRUE(Generate(ctx_, *Book(common::OutputFmtMd), tmp_, final_, cfg_, overwrite_, log_));
    // The book links to the folder beside the final name, which does not exist yet.
    EXPECT_THAT(zevo::testing::ReadFileBytes(tmp_), HasSubstr(std::string("![A loom](") + kImagesDir + "/img00001.png)"));
    EXPECT_FALSE(fs::exists(dir_ / kImagesDir));
    // The staging folder is found from the temporary path alone, so generation, publication and
    // discarding must all be given the same one.
    EXPECT_TRUE(fs::exists(CompanionStagingDir(tmp_) + "/" + kImagesDir + "/img00001.png"));

    ASSERT_TRUE(PublishCompanions(tmp_, final_, false));
    EXPECT_TRUE(fs::is_regular_file(dir_ / (std::string(kImagesDir) + "/img00001.png")));
    EXPECT_FALSE(fs::exists(CompanionStagingDir(tmp_)));
    // Nothing staged: nothing to do.
    EXPECT_TRUE(PublishCompanions(tmp_, final_, false));
}

TEST_F(ExternalImagesTest, HonoursOverwriteForAnExistingImageFolder) {
    const std::string old = dir_ / (std::string(kImagesDir) + "/old.png");
    zevo::testing::WriteFileBytes(old, "old");

    // The clash is reported while generating, before anything is published: no staging folder
    // remains and the old picture is untouched.
    auto s = Generate(ctx_, *Book(common::OutputFmtMd), tmp_, final_, cfg_, overwrite_, log_);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Message(), "image folder already exists: " + (dir_ / kImagesDir));
    EXPECT_FALSE(fs::exists(CompanionStagingDir(tmp_)));
    EXPECT_TRUE(fs::exists(old));

    overwrite_ = true;
    ASSERT_TRUE(Generate(ctx_, *Book(common::OutputFmtMd), tmp_, final_, cfg_, overwrite_, log_));
    ASSERT_TRUE(PublishCompanions(tmp_, final_, true));
    EXPECT_FALSE(fs::exists(old));  // replaced whole, not merged
    EXPECT_TRUE(fs::exists(dir_ / (std::string(kImagesDir) + "/img00001.png")));
    // No set-aside copy of the replaced folder may remain beside the book.
    for (const auto& e : fs::directory_iterator(dir_.Path())) {
        EXPECT_THAT(e.path().filename().string(), ::testing::Not(::testing::StartsWith(".zevo-old")));
    }
}

TEST_F(ExternalImagesTest, ExclusivePublicationAndDiscard) {
    ASSERT_TRUE(Generate(ctx_, *Book(common::OutputFmtMd), tmp_, final_, cfg_, overwrite_, log_));
    // A folder that appeared after the check is not replaced without overwrite.
    fs::create_directories(dir_ / kImagesDir);
    // The folder is empty on purpose: a plain POSIX rename replaces an empty target folder without
    // an error, so only an exclusive one fails here.
    auto s = PublishCompanions(tmp_, final_, false);
    ASSERT_FALSE(s.has_value());
    EXPECT_THAT(s.error().Message(), HasSubstr("rename "));
    EXPECT_TRUE(fs::is_empty(dir_ / kImagesDir));

    DiscardCompanions(tmp_);
    EXPECT_FALSE(fs::exists(CompanionStagingDir(tmp_)));
}

TEST(ImageFolderClaimsTest, NoTwoBooksOfARunShareAFolder) {
    ImageFolderClaims claims;
    EXPECT_EQ(claims.Claim("/out", "images-a"), "images-a");
    EXPECT_EQ(claims.Claim("/out", "images-a"), "images-a-2");
    EXPECT_EQ(claims.Claim("/out", "images-a"), "images-a-3");
    EXPECT_EQ(claims.Claim("/other", "images-a"), "images-a");  // another folder: no clash
    // A name handed out with a suffix counts as taken too: images-a-2 went to the second claim
    // above, so asking for it outright gives images-a-2-2.
    EXPECT_EQ(claims.Claim("/out", "images-a-2"), "images-a-2-2");

    // A name that fits gives way to its suffix, never inside a character ("ж" is 2 bytes).
    const std::string fits = "images-" + std::string(245, 'x') + "\xd0\xb6y";  // 255 bytes
    EXPECT_EQ(claims.Claim("/out", fits), fits);
    // The suffix needs 2 of the 255 bytes, leaving 253. The prefix and the x's fill 252, so a cut
    // at 253 would split the two-byte letter; it goes whole and the result has 254 bytes.
    EXPECT_EQ(claims.Claim("/out", fits), "images-" + std::string(245, 'x') + "-2");
}

// No folder can be made below a device file. Render still succeeds, and the image becomes its text
// label instead of a link to a file that does not exist.
TEST_F(ExternalImagesTest, UnwritableFolderGivesPlaceholders) {
    auto bytes = Render(Book(common::OutputFmtMd).get(), &cfg_, "/dev/null/sub/book.md");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_THAT(*bytes, HasSubstr("\n[Image: A loom]\n"));
}

}  // namespace
}  // namespace zevo::convert::text
