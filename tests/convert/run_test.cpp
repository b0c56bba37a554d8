// The convert action: command-line options to run settings, their errors and
// warnings, and batches converted through fake writers.
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/formats.h"
#include "content/images.h"
#include "convert/run.h"
#include "utils/images/decode.h"
#include "convert/testing.h"
#include "support/hostile_files.h"
#include "support/zip_builder.h"

namespace cv = zevo::convert;
namespace lg = zevo::utils::log;
using namespace zevo::convert::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;
using zevo::common::Status;

namespace {

class RunAction : public DriverTest {
protected:
    // Options for a source that does not exist: Run settles everything, then fails
    // to find the source.
    cv::Options Missing(std::string to = "epub2") {
        cv::Options o;
        // The first argument is the source and the second the destination.
        o.args = {env_.Dir("missing.fb2"), env_.Dir("out")};
        o.to = std::move(to);
        return o;
    }
    // Reads the first record with this message, so a test that runs twice has to clear the sink in
    // between to see the later one. The placeholder makes an absent record fail a comparison with
    // a readable text.
    std::string Field(std::string_view msg, std::string_view key) const {
        auto e = env_.Logged(msg);
        return e.empty() ? "<no record>" : lg::FieldText(e.front(), key);
    }
};

TEST_F(RunAction, CommandLineErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string output_file;
        std::string error;
    };
    // An empty source string counts as no source at all. In the last row the destination and the
    // exact output file contradict each other, and the run is refused instead of picking one.
    for (const Case& tc : {Case{{}, "", "no input source has been specified"},
                           Case{{""}, "", "no input source has been specified"},
                           Case{{"a.fb2", "out"}, "x.epub", "--output-file cannot be used with DESTINATION"}}) {
        cv::Options o;
        o.args = tc.args;
        o.output_file = tc.output_file;
        Status st = RunConvert(o);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(), tc.error);
    }
    // These errors come before the start record is written, so a refused command line leaves no
    // trace of a started run.
    EXPECT_THAT(env_.Logged("Processing starting"), IsEmpty());
}

TEST_F(RunAction, SettingsAndRecordsOfARun) {
    cv::Options o = Missing();
    // Arguments after the destination do not stop the run: they are listed in one warning, and the
    // run goes on until the source is not found.
    o.args.push_back("extra1");
    o.args.push_back("extra2");
    o.nodirs = o.overwrite = o.ebook = true;
    Status st = RunConvert(o);
    ASSERT_FALSE(st);
    // The message splits the path into the directory that exists and the remainder that could not
    // be found in it.
    EXPECT_EQ(st.error().Message(), "input source was not found (" + env_.Dir() + ") => (/missing.fb2)");

    EXPECT_TRUE(env_.Env().NoDirs);
    EXPECT_TRUE(env_.Env().Overwrite);
    EXPECT_TRUE(env_.Env().KindleEbook);
    EXPECT_EQ(env_.Env().DefaultStyle, zevo::config::DefaultStylesheet());
    auto extra = env_.Logged("Mailformed command line, too many destinations");
    ASSERT_THAT(extra, SizeIs(1));
    const auto* ignoring = lg::FindField(extra[0], "ignoring");
    ASSERT_NE(ignoring, nullptr);
    EXPECT_EQ(std::get<std::vector<std::string>>(*ignoring), (std::vector<std::string>{"extra1", "extra2"}));
    EXPECT_EQ(Field("Processing starting", "source"), env_.Dir("missing.fb2"));
    EXPECT_EQ(Field("Processing starting", "destination"), env_.Dir("out"));
    EXPECT_EQ(Field("Processing starting", "format"), "epub2");
    // The completion record is written for a failed run as well, so it says nothing about success.
    EXPECT_THAT(env_.Logged("Processing completed"), SizeIs(1));
    EXPECT_EQ(env_.Logged("Processing starting")[0].logger, "zevo.convert");
    EXPECT_THAT(env_.Logged("Using embedded default stylesheet"), SizeIs(1));
}

TEST_F(RunAction, OutputFormatNames) {
    // A name in other letter case is accepted; an unknown one falls back to epub2.
    ASSERT_FALSE(RunConvert(Missing("EPUB3")));
    EXPECT_EQ(Field("Processing starting", "format"), "epub3");
    EXPECT_THAT(env_.Logged("Unknown output format requested, switching to epub2"), IsEmpty());

    // Field returns the first match, so without this the record of the EPUB3 run would be read
    // again.
    env_.Sink().Clear();
    ASSERT_FALSE(RunConvert(Missing("mobi")));
    EXPECT_EQ(Field("Processing starting", "format"), "epub2");
    EXPECT_THAT(Field("Unknown output format requested, switching to epub2", "error"),
                StartsWith("mobi is not a valid OutputFmt, try [epub2, "));
}

TEST_F(RunAction, KFXCompression) {
    struct Case {
        std::string to;
        std::optional<std::string> given;
        std::string config_file;
        std::string error;        // "" = the run goes on
        std::string compression;  // document.kfx.compression afterwards
        std::string source;       // CompressionSource afterwards
        bool ignored_warning;
    };
    // Taken from the built-in configuration, so the rows that leave the setting alone keep working
    // if the default changes.
    const std::string configured = cv::testing::BuiltinConfig().Document.KFX.Compression;
    for (const Case& tc : {
             Case{"kfx", "lzma", "", "", "lzma", "cli", false},
             Case{"azw8", "none", "", "", "none", "cli", false},
             Case{"kfx", std::nullopt, "", "", configured, "default", false},
             Case{"kfx", std::nullopt, "my.yaml", "", configured, "configuration", false},
             Case{"kfx", "LZMA", "", "invalid --kfx-compression \"LZMA\": expected none or lzma", configured, "",
                  false},
             Case{"pdf", "LZMA", "", "", configured, "", true},
             Case{"epub2", std::nullopt, "", "", configured, "", false},
         }) {
        SCOPED_TRACE(tc.to + " " + tc.given.value_or("-"));
        env_.Sink().Clear();
        // A run writes its choice into this shared document. Without the reset, "lzma" from the
        // first row would still be there when a later row expects the configured value.
        env_.Doc().KFX = cv::testing::BuiltinConfig().Document.KFX;
        cv::Options o = Missing(tc.to);
        o.kfx_compression = tc.given;
        // The file name affects only the recorded source: with no option given, an empty name
        // yields "default" and "my.yaml" yields "configuration", while the compression stays the
        // same.
        o.config_file = tc.config_file;
        Status st = RunConvert(o);
        // Each row fails because the source is missing, so the error text is what shows whether
        // the option was refused or the run got past it.
        ASSERT_FALSE(st);
        if (!tc.error.empty()) {
            EXPECT_EQ(st.error().Message(), tc.error);
        } else {
            EXPECT_THAT(st.error().Message(), StartsWith("input source was not found"));
        }
        EXPECT_EQ(env_.Doc().KFX.Compression, tc.compression);
        // An empty source means no compression was settled: either the given value was refused or
        // the format is not a Kindle one.
        EXPECT_EQ(env_.Doc().KFX.CompressionSource, tc.source);
        // For pdf the value "LZMA" is not validated, only ignored with a warning, although the
        // same value stops a kfx run. Without the option there is no warning.
        EXPECT_EQ(env_.Logged("Ignoring --kfx-compression for non-Kindle output").size(), tc.ignored_warning ? 1u : 0u);
        if (!tc.source.empty()) {
            EXPECT_EQ(Field("KFX compression selected", "compression"), tc.compression);
            EXPECT_EQ(Field("KFX compression selected", "source"), tc.source);
        }
    }
}

TEST_F(RunAction, ASIN) {
    struct Case {
        std::string to, asin;
        std::string error;  // "" = accepted
        std::string kept;
        bool warned;
    };
    // Spaces and hyphens are dropped and letters raised to upper case before the length is
    // checked: " b0-0abc 1234 " becomes the ten characters B00ABC1234. Unlike the KFX compression,
    // a malformed value is refused for epub2 as well, as the "abc" row shows.
    for (const Case& tc : {
             Case{"kfx", " b0-0abc 1234 ", "", "B00ABC1234", false},
             Case{"epub2", "B00ABC1234", "", "", true},
             Case{"epub2", "", "", "", false},
             Case{"epub2", "abc", "invalid --asin: asin must be 10 characters, got 3", "", false},
             Case{"kfx", "B00ABC123!", "invalid --asin: asin must be alphanumeric A-Z0-9, got '!'", "",
                  false},
         }) {
        SCOPED_TRACE(tc.to + " " + tc.asin);
        env_.Sink().Clear();
        // The marker differs from each expected value, so an empty result proves that the run
        // cleared the field and did not just leave it alone.
        env_.Env().KindleASIN = "unset";
        cv::Options o = Missing(tc.to);
        o.asin = tc.asin;
        Status st = RunConvert(o);
        ASSERT_FALSE(st);
        if (!tc.error.empty()) {
            EXPECT_EQ(st.error().Message(), tc.error);
            // A refused value ends the row here, so its kept and warned columns are not compared.
            continue;
        }
        EXPECT_EQ(env_.Env().KindleASIN, tc.kept);
        EXPECT_EQ(env_.Logged("Ignoring --asin for non-Kindle output").size(), tc.warned ? 1u : 0u);
        if (tc.warned) {
            EXPECT_EQ(Field("Ignoring --asin for non-Kindle output", "format"), tc.to);
        }
    }
}

TEST_F(RunAction, CoverRulesByFormat) {
    // epub2 with no-cover: the cover goes, nothing is generated.
    env_.Doc().Images.Cover.Generate = true;
    cv::Options o = Missing("epub2");
    o.no_cover = true;
    ASSERT_FALSE(RunConvert(o));
    // The option wins over the enabled generation setting here, so the default cover stays empty.
    EXPECT_TRUE(env_.Env().NoCover);
    EXPECT_THAT(env_.Env().DefaultCover, IsEmpty());

    // kfx: no-cover is ignored with a warning; the cover is always generated and
    // resized keeping its aspect ratio.
    env_.Doc().Images.Cover.Generate = false;
    env_.Doc().Images.Cover.Resize = zevo::common::ImageResizeModeNone;
    // The options still carry no_cover from the epub2 run, which is what the Kindle run has to
    // override.
    o.to = "kfx";
    ASSERT_FALSE(RunConvert(o));
    // The previous run left this true, so the check also shows that each run sets it anew.
    EXPECT_FALSE(env_.Env().NoCover);
    EXPECT_EQ(Field("Ignoring --no-cover for Kindle output: a cover is required", "format"), "kfx");
    EXPECT_TRUE(env_.Doc().Images.Cover.Generate);
    EXPECT_EQ(env_.Doc().Images.Cover.Resize, zevo::common::ImageResizeModeKeepAR);
    // FF D8 is the marker that opens a JPEG stream.
    EXPECT_THAT(env_.Env().DefaultCover, StartsWith("\xFF\xD8"));

    // A resize mode other than none stays.
    env_.Doc().Images.Cover.Resize = zevo::common::ImageResizeModeStretch;
    ASSERT_FALSE(RunConvert(Missing("azw8")));
    EXPECT_EQ(env_.Doc().Images.Cover.Resize, zevo::common::ImageResizeModeStretch);
}

// The JFIF density of a JPEG: unit byte and the two densities.
std::tuple<int, int, int> JFIFDensity(const std::string& jpeg) {
    // The offsets count from the identifier: four letters, a zero byte and two version bytes put
    // the unit at 7, followed by two big-endian 16-bit densities. Bytes 01 2C give 1 << 8 | 44 =
    // 300.
    auto at = jpeg.find("JFIF");
    // The last byte read is at + 11, so the data must reach at least at + 12. A missing or cut-off
    // header gives -1 in each place, which no real byte can produce.
    if (at == std::string::npos || at + 12 > jpeg.size()) return {-1, -1, -1};
    // Without the cast a byte from 0x80 up could turn negative where char is signed: the low byte
    // of 200 is C8 and would read as -56.
    auto u = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[i]); };
    return {u(at + 7), u(at + 8) << 8 | u(at + 9), u(at + 10) << 8 | u(at + 11)};
}

TEST_F(RunAction, DefaultCoverImage) {
    auto& images = env_.Doc().Images;
    images.Screen.Width = 316;
    images.Screen.Height = 420;

    // Zero and negative resolutions fall back to 300, and a huge one is capped at 32767. Unit 1 in
    // the result means dots per inch.
    for (auto [dpi, density] : {std::pair{200, 200}, {0, 300}, {-5, 300}, {100000, 32767}}) {
        images.Screen.DPI = dpi;
        auto cover = cv::MakeDefaultCover(env_.Doc(), zevo::common::OutputFmtKfx);
        ASSERT_TRUE(cover) << cover.error().Message();
        EXPECT_EQ(JFIFDensity(*cover), std::make_tuple(1, density, density)) << dpi;
    }
    // The pixel size follows the configured screen, whatever the resolution; the loop leaves DPI
    // at its last value of 100000.
    auto img = zevo::utils::images::Decode(*cv::MakeDefaultCover(env_.Doc(), zevo::common::OutputFmtEpub2));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->image.Width(), 316);
    EXPECT_EQ(img->image.Height(), 420);

    // PDF takes the drawing itself.
    EXPECT_EQ(*cv::MakeDefaultCover(env_.Doc(), zevo::common::OutputFmtPdf), zevo::state::DefaultCoverSVG());

    // A configured file is taken as it is, or names itself when it cannot be read.
    images.Cover.DefaultImagePath = env_.Write("cover.png", "not really a png");
    // The text comes back unchanged although it is no image, so this step neither decodes nor
    // checks the configured file.
    EXPECT_EQ(*cv::MakeDefaultCover(env_.Doc(), zevo::common::OutputFmtKfx), "not really a png");
    images.Cover.DefaultImagePath = env_.Dir("gone.png");
    auto missing = cv::MakeDefaultCover(env_.Doc(), zevo::common::OutputFmtKfx);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Message(), "unable to read default cover image from \"" + env_.Dir("gone.png") +
                                             "\": open " + env_.Dir("gone.png") + ": no such file or directory");
}

// A Kindle run with the built-in image settings takes the ready-made cover, which is what
// drawing the cover art and preparing it as a cover give, byte for byte; any other
// settings draw it.
TEST_F(RunAction, ReadyMadeKindleCover) {
    for (const char* to : {"kfx", "azw8"}) {
        ASSERT_FALSE(RunConvert(Missing(to)));
        // Compared after the run and not before, because a Kindle run itself turns cover
        // generation on and replaces a resize mode of none. The ready-made cover belongs to the
        // settings as they stand after that.
        EXPECT_EQ(env_.Doc().Images, cv::PreparedCoverSettings()) << "the built-in settings changed";
        EXPECT_TRUE(env_.Env().DefaultCoverPrepared) << to;
        EXPECT_EQ(env_.Env().DefaultCover, zevo::state::PreparedKindleCover());

        const auto format = *zevo::common::ParseOutputFmt(to);
        // Takes the slow path by hand with the same settings: draw the cover, wrap it as a JPEG
        // object, then prepare it as a cover image. The result is held against the embedded bytes.
        auto drawn = cv::MakeDefaultCover(env_.Doc(), format);
        ASSERT_TRUE(drawn) << drawn.error().Message();
        const zevo::fb2::BinaryObject bin{.ID = "cover", .ContentType = "image/jpeg", .Data = *drawn};
        const zevo::content::BookImage fresh =
            zevo::content::PrepareImage(bin, format, true, env_.Doc().Images, zevo::utils::log::Logger());
        // Compared by hand so that a mismatch saves the new picture to a file and does not print
        // two binary strings. ADD_FAILURE lets the remaining checks run.
        if (fresh.Data != zevo::state::PreparedKindleCover()) {
            const std::string redo = ::testing::TempDir() + "default-cover-kindle.jpg";
            std::ofstream(redo, std::ios::binary) << fresh.Data;
            ADD_FAILURE() << "the ready-made Kindle cover is stale; the cover drawn now is in " << redo;
        }
        EXPECT_EQ(fresh.MimeType, "image/jpeg");
        EXPECT_EQ(fresh.Dim.Width, 1264);
        EXPECT_EQ(fresh.Dim.Height, 1680);
    }

    // Other settings, or another format, draw the cover.
    env_.Doc().Images.JPEGQuality = 80;
    ASSERT_FALSE(RunConvert(Missing("kfx")));
    EXPECT_FALSE(env_.Env().DefaultCoverPrepared);
    EXPECT_THAT(env_.Env().DefaultCover, StartsWith("\xFF\xD8"));
    EXPECT_NE(env_.Env().DefaultCover, zevo::state::PreparedKindleCover());
}

TEST_F(RunAction, UserStylesheet) {
    env_.Doc().StylesheetPath = env_.Write("my.css", "p { color: red }");
    ASSERT_FALSE(RunConvert(Missing()));
    EXPECT_EQ(env_.Env().DefaultStyle, "p { color: red }");
    EXPECT_EQ(Field("Using user stylesheet", "path"), env_.Dir("my.css"));
    auto used = env_.Logged("Using user stylesheet");
    ASSERT_THAT(used, SizeIs(1));
    // "p { color: red }" is 16 characters long. The field has to hold a 64-bit integer, since
    // std::get throws for another type.
    EXPECT_EQ(std::get<std::int64_t>(*lg::FindField(used[0], "bytes")), 16);

    env_.Doc().StylesheetPath = env_.Dir("none.css");
    // An unreadable stylesheet ends the run before its start record, so the count below stays at
    // one although the sink was not cleared.
    Status st = RunConvert(Missing());
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Message(), StartsWith("unable to read style css from \"" + env_.Dir("none.css") + "\": "));
    EXPECT_THAT(env_.Logged("Processing starting"), SizeIs(1));  // the first run only
}

TEST_F(RunAction, ConfiguredFilesMustBeRegularFilesOfReasonableSize) {
    const std::string fifo = env_.Dir("fifo");
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never ends.
    // Reading either without checking its type first could hang, hence the two-second limits
    // below.
    ASSERT_TRUE(zevo::testing::MakeFifo(fifo));
    const std::string big = env_.Dir("big");
    // One byte over the limit of 256 * 1024 * 1024 = 268435456. A sparse file has this size
    // without taking up the disk space.
    ASSERT_TRUE(zevo::testing::MakeSparse(big, 256 * 1024 * 1024 + 1));
    for (const std::string& path : {std::string("/dev/zero"), fifo, big}) {
        const std::string why = path == big ? "is larger than 268435456 bytes" : "is not a regular file";
        env_.Doc().StylesheetPath = path;
        Status st;
        ASSERT_TRUE(zevo::testing::FinishesWithin(std::chrono::seconds(2), [&] { st = RunConvert(Missing()); },
                                                       {fifo}));
        ASSERT_FALSE(st);
        // The message names the configuration key as well as the path, so the user can tell which
        // setting to correct.
        EXPECT_EQ(st.error().Message(), "unable to read style css from \"" + path + "\": document.stylesheet_path \"" +
                                            path + "\" " + why);
        env_.Doc().StylesheetPath.clear();

        env_.Doc().Images.Cover.DefaultImagePath = path;
        zevo::common::Result<std::string> cover;
        ASSERT_TRUE(zevo::testing::FinishesWithin(
            std::chrono::seconds(2), [&] { cover = cv::MakeDefaultCover(env_.Doc(), zevo::common::OutputFmtEpub2); },
            {fifo}));
        ASSERT_FALSE(cover);
        EXPECT_EQ(cover.error().Message(), "unable to read default cover image from \"" + path +
                                               "\": document.images.cover.default_image_path \"" + path + "\" " + why);
        // Cleared so that the next path is tried as a stylesheet with no second bad setting that
        // could cause the failure.
        env_.Doc().Images.Cover.DefaultImagePath.clear();
    }
}

TEST_F(RunAction, ForcedArchiveCodePage) {
    cv::Options o = Missing();
    o.force_zip_cp = "no-such-charset";
    ASSERT_FALSE(RunConvert(o));
    // An unknown name does not stop the run: it is logged together with the reason, and the code
    // page stays unset.
    EXPECT_FALSE(env_.Env().CodePage);
    EXPECT_EQ(Field("Unknown character set specification. Ignoring...", "charset"), "no-such-charset");
    EXPECT_NE(Field("Unknown character set specification. Ignoring...", "error"), "");

    o.force_zip_cp = "cp866";
    ASSERT_FALSE(RunConvert(o));
    ASSERT_TRUE(env_.Env().CodePage);
    // The name given was an alias; the code page and the log record both carry the canonical name.
    EXPECT_EQ(env_.Env().CodePage->Name(), "IBM866");
    EXPECT_EQ(Field("Forcefully converting all non UTF-8 file names in archives", "charset"), "IBM866");
}

TEST_F(RunAction, ForcedCodePageNamesArchiveBooks) {
    // "Книга.fb2" in IBM866, stored without the UTF-8 mark.
    const std::string name866 = "\x8A\xAD\xA8\xA3\xA0.fb2";
    zevo::testing::WriteZip(env_.Dir("in.zip"), {{name866, Book(kID1)}});
    cv::Options o;
    o.args = {env_.Dir("in.zip"), env_.Dir("out")};
    o.force_zip_cp = "IBM866";
    ASSERT_TRUE(RunConvert(o));
    // The bytes 8A AD A8 A3 A0 decode to the five letters of the name. The output is named after
    // the entry inside the archive, not after in.zip, with the extension replaced.
    EXPECT_THAT(DriverEnv::Listing(env_.Dir("out")), ElementsAre("Книга.epub"));
}

TEST_F(RunAction, BatchGoesOnPastFailingBooks) {
    env_.Write("in/a.fb2", Book(kID1, "A"));
    env_.Write("in/b/bad.fb2", Book(kID2, "Bad"));
    env_.Write("in/b/panics.fb2", Book(kID2, "Panics"));
    env_.Write("in/c.fb2", Book(kID2, "C"));
    // The rules make one book's writer return an error and another's panic; a.fb2 and c.fb2 match
    // neither and are written normally.
    writers_.rules = {{"bad", Behaviour::Fail}, {"panics", Behaviour::Panic}};
    cv::Options o;
    o.args = {env_.Dir("in"), env_.Dir("out")};
    Status st = RunConvert(o);
    ASSERT_FALSE(st);
    // Both failures are joined into one error, one to a line, and the panic appears as an ordinary
    // error for its file. The file c.fb2 comes after them in the directory and is still converted.
    EXPECT_EQ(st.error().Message(),
              "unable to process directory: unable to process file \"" + env_.Dir("in/b/bad.fb2") +
                  "\": unable to generate output: writer broke\n"
                  "unable to process file \"" + env_.Dir("in/b/panics.fb2") + "\": conversion panic: writer panicked");
    // Directory b exists in the output although neither of its books was converted.
    EXPECT_THAT(DriverEnv::Listing(env_.Dir("out")), ElementsAre("a.epub", "b", "c.epub"));
    // The temporary directory has to be empty even after the failed and the panicking book, not
    // just after the good ones.
    EXPECT_THAT(DriverEnv::Listing(env_.Tmp()), IsEmpty());
    EXPECT_THAT(env_.Logged("Conversion completed"), SizeIs(2));
    EXPECT_THAT(env_.Logged("Unable to process file"), SizeIs(2));
}

TEST_F(RunAction, CancelledRunConvertsNothing) {
    env_.Write("in/a.fb2", Book(kID1));
    // Cancelling comes before the run, so it ends with the cancellation error without calling a
    // writer or logging a start.
    env_.Cancel();
    cv::Options o;
    o.args = {env_.Dir("in"), env_.Dir("out")};
    Status st = RunConvert(o);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(zevo::common::ErrCanceled()));
    EXPECT_THAT(writers_.calls, IsEmpty());
    EXPECT_THAT(env_.Logged("Processing starting"), IsEmpty());
}

TEST_F(RunAction, ExactOutputFile) {
    env_.Write("in/a.fb2", Book(kID1));
    cv::Options o;
    // No destination is given, since together with output_file it would be refused.
    o.args = {env_.Dir("in/a.fb2")};
    // Nothing here creates the directory "exact", so the run has to. The name is used as it
    // stands, without gaining the format's extension.
    o.output_file = env_.Dir("exact/out.bin");
    ASSERT_TRUE(RunConvert(o));
    EXPECT_EQ(zevo::testing::ReadFileBytes(env_.Dir("exact/out.bin")), "book:a.fb2");
    EXPECT_EQ(Field("Using exact output file", "output_file"), env_.Dir("exact/out.bin"));
    // With an exact file the destination in the start record is that file and not a directory.
    EXPECT_EQ(Field("Processing starting", "destination"), env_.Dir("exact/out.bin"));
}

}  // namespace
