// One book's road through the driver, with real preparation and fake writers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/files.h"
#include "convert/naming.h"
#include "convert/reader.h"
#include "convert/testing.h"
#include "support/zip_builder.h"

namespace cv = zevo::convert;
namespace lg = zevo::utils::log;
using namespace zevo::convert::testing;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using zevo::common::OutputFmt;
using zevo::common::Status;
using zevo::testing::ZipNames;

namespace {

// Drives a single book through ProcessBook without a run around it. Convert wraps the text in a
// memory reader, describes it as a BookSource and passes the fake writer table; tests then look at
// the Status, at Outputs and WorkDirs, and at the recorded calls and log. Those records and the
// settings changed through env_ last for the whole test, so a second Convert in one test still
// sees them. Tests that need another writer table or the real writers call ProcessBook themselves.
class BookRoad : public DriverTest {
protected:
    // Converts text as the book named name (a plain file in the scratch folder) into dest.
    Status Convert(std::string_view text, std::string name = "book.fb2", OutputFmt format = zevo::common::OutputFmtEpub2,
                   std::string output_file = "") {
        cv::MemoryReader reader(text);
        cv::BookSource b;
        b.name = name;
        b.rel_dir = cv::RelativeDir(name);
        // Nothing is written at this path by the fixture; the text reaches the driver through the
        // reader.
        b.path = env_.Dir("src/" + name);
        b.destination = Dest();
        b.output_file = std::move(output_file);
        // BookSource holds only a pointer, so the reader has to outlive the ProcessBook call.
        b.reader = &reader;
        return cv::ProcessBook(env_.Ctx(), b, format, Writers(), env_.Log());
    }
    std::string Dest() const { return env_.Dir("out"); }
    std::vector<std::string> Outputs() const { return DriverEnv::Listing(Dest()); }
    std::size_t WorkDirCount() const {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(env_.Tmp())) n += e.is_directory();
        return n;
    }
};

TEST_F(BookRoad, WritesThroughAReservedTemporaryFileAndPublishes) {
    ASSERT_TRUE(Convert(Book(kID1), "sub/book.fb2", zevo::common::OutputFmtKepub));

    const std::string out = Dest() + "/sub/book.kepub.epub";
    // The fake writer's text is "book:" and the source name. It was written under the temporary
    // name, so finding it here shows that the file was published under the final one.
    EXPECT_EQ(zevo::testing::ReadFileBytes(out), "book:sub/book.fb2");
    ASSERT_THAT(writers_.calls, SizeIs(1));
    const auto& call = writers_.calls[0];
    EXPECT_EQ(call.final, out);
    EXPECT_EQ(call.format, zevo::common::OutputFmtKepub);
    // The temporary name sits beside the output and was reserved before the writer ran.
    EXPECT_THAT(call.temp, StartsWith(Dest() + "/sub/.zevo-output-"));
    EXPECT_TRUE(call.temp_existed);
    // Nothing else is left: no temporary file, no work directory.
    EXPECT_THAT(Outputs(), ElementsAre("sub", "sub/book.kepub.epub"));
    EXPECT_THAT(WorkDirs(), IsEmpty());

    auto done = env_.Logged("Conversion completed");
    ASSERT_THAT(done, SizeIs(1));
    EXPECT_EQ(lg::FieldText(done[0], "to"), out);
    EXPECT_EQ(lg::FieldText(done[0], "ref_id"), kID1);
    EXPECT_NE(lg::FindField(done[0], "elapsed"), nullptr);
    auto started = env_.Logged("Conversion starting");
    ASSERT_THAT(started, SizeIs(1));
    EXPECT_EQ(lg::FieldText(started[0], "from"), "sub/book.fb2");
    EXPECT_EQ(started[0].logger, "zevo.convert");
}

// Every way a writer can go wrong ends the book alone, with nothing left behind.
TEST_F(BookRoad, WriterFailuresLeaveNothingBehind) {
    struct Case {
        Behaviour behaviour;
        std::string error;
        std::string record;
    };
    // Fail returns an error Status; Panic and Throw leave the writer by other ways, and both are
    // turned into a Status with the "conversion panic: " prefix, so neither gets out of
    // ProcessBook.
    for (const Case& tc : {Case{Behaviour::Fail, "unable to generate output: writer broke", "Conversion failed"},
                           Case{Behaviour::Panic, "conversion panic: writer panicked", "Conversion ended with panic"},
                           Case{Behaviour::Throw, "conversion panic: index 7 out of range",
                                "Conversion ended with panic"}}) {
        SCOPED_TRACE(tc.error);
        // Two cases expect the same record, so without emptying the sink the Throw case would find
        // two.
        env_.Sink().Clear();
        writers_.rules = {{"book", tc.behaviour}};
        Status st = Convert(Book(kID1));
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(), tc.error);
        EXPECT_THAT(Outputs(), IsEmpty());
        EXPECT_THAT(WorkDirs(), IsEmpty());
        auto rec = env_.Logged(tc.record);
        ASSERT_THAT(rec, SizeIs(1));
        EXPECT_EQ(rec[0].level, lg::Level::Error);
        EXPECT_EQ(lg::FieldText(rec[0], "to"), Dest() + "/book.epub");
        if (tc.behaviour == Behaviour::Fail) {
            EXPECT_EQ(lg::FieldText(rec[0], "ref_id"), kID1);
            EXPECT_EQ(lg::FieldText(rec[0], "error"), tc.error);
        } else {
            // The first 18 characters are "conversion panic: ", which the Status has and the field
            // is not required to repeat; what remains is, for instance, "writer panicked".
            EXPECT_THAT(lg::FieldText(rec[0], "panic"), HasSubstr(tc.error.substr(18)));
            EXPECT_THAT(lg::FieldText(rec[0], "stack"), Not(IsEmpty()));
        }
        EXPECT_THAT(env_.Logged("Conversion completed"), IsEmpty());
    }
}

TEST_F(BookRoad, PreparationFailureNamesTheSource) {
    Status st = Convert("<?xml version=\"1.0\"?><FictionBook><body>", "dir/broken.fb2");
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Message(), StartsWith("unable to parse fb2 source (dir/broken.fb2): "));
    EXPECT_THAT(writers_.calls, IsEmpty());
    EXPECT_THAT(WorkDirs(), IsEmpty());
    auto rec = env_.Logged("Conversion failed");
    ASSERT_THAT(rec, SizeIs(1));
    // Parsing fails before an output name or a document id is known, so both fields are empty.
    EXPECT_EQ(lg::FieldText(rec[0], "to"), "");
    EXPECT_EQ(lg::FieldText(rec[0], "ref_id"), "");
}

TEST_F(BookRoad, CancelledBookEndsWithTheContextError) {
    env_.Cancel();
    Status st = Convert(Book(kID1));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(zevo::common::ErrCanceled()));
    EXPECT_THAT(Outputs(), IsEmpty());
    EXPECT_THAT(WorkDirs(), IsEmpty());
}

TEST_F(BookRoad, ExistingOutputIsKeptUnlessOverwriting) {
    const std::string out = env_.Write("out/book.epub", "old");
    Status st = Convert(Book(kID1));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "output file already exists: " + out);
    // The check for an existing file comes ahead of the writer, so a refused book costs no writer
    // call.
    EXPECT_THAT(writers_.calls, IsEmpty());
    EXPECT_EQ(zevo::testing::ReadFileBytes(out), "old");
    EXPECT_THAT(Outputs(), ElementsAre("book.epub"));
    EXPECT_THAT(WorkDirs(), IsEmpty());

    env_.Env().Overwrite = true;
    ASSERT_TRUE(Convert(Book(kID1)));
    EXPECT_EQ(zevo::testing::ReadFileBytes(out), "book:book.fb2");
    auto warn = env_.Logged("Overwriting existing file");
    ASSERT_THAT(warn, SizeIs(1));
    EXPECT_EQ(lg::FieldText(warn[0], "file"), out);
    EXPECT_THAT(Outputs(), ElementsAre("book.epub"));

    // Overwriting replaces files only: a directory there stops the book before its writer.
    std::filesystem::remove(out);
    std::filesystem::create_directory(out);
    // The overwriting run has already recorded a call, so the comparison is with the count so far
    // and not with zero.
    const std::size_t calls = writers_.calls.size();
    st = Convert(Book(kID1));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "output path exists and is not a regular file: " + out);
    EXPECT_EQ(writers_.calls.size(), calls);
    EXPECT_TRUE(std::filesystem::is_directory(out));
}

TEST_F(BookRoad, OutputPathFailuresBeforeTheWriter) {
    // A file where the output folder should be.
    env_.Write("out/sub", "a file");
    // "sub" is a file, so looking up sub/deeper/book.epub fails with "not a directory". That
    // differs from a missing file, which would mean the name is free; the driver passes the error
    // on instead of going ahead.
    Status st = Convert(Book(kID1), "sub/deeper/book.fb2");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "stat " + Dest() + "/sub/deeper/book.epub: not a directory");

    st = Convert(Book(kID1), "sub/book.fb2", zevo::common::OutputFmtEpub2, Dest() + "/sub/x/book.epub");
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Message(), StartsWith("stat "));
    EXPECT_THAT(writers_.calls, IsEmpty());
    EXPECT_THAT(WorkDirs(), IsEmpty());
}

TEST_F(BookRoad, NameTemplateAndExactOutputFile) {
    // The template names the file; folders in it are created below the destination.
    env_.Doc().OutputNameTemplate = "{{ (index .Authors 0).LastName }}/{{ .Title }}";
    // The source folder comes first, then the rendered template, then the extension: "in",
    // "Writer/My Book" and ".epub" give in/Writer/My Book.epub. The slash between the template's
    // two parts makes a folder.
    ASSERT_TRUE(Convert(Book(kID1, "My Book"), "in/book.fb2"));
    EXPECT_THAT(Outputs(), ElementsAre("in", "in/Writer", "in/Writer/My Book.epub"));

    // A template that fails warns through the root logger and falls back to the source name.
    env_.Doc().OutputNameTemplate = "{{ nope }}";
    // "nope" is not a function the template knows, so no name comes out of it. The book is still
    // converted; the failure costs only the chosen name.
    ASSERT_TRUE(Convert(Book(kID1), "other.fb2"));
    EXPECT_TRUE(std::filesystem::exists(Dest() + "/other.epub"));
    auto warn = env_.Logged("Unable to prepare output filename");
    ASSERT_THAT(warn, SizeIs(1));
    EXPECT_EQ(warn[0].logger, "zevo");

    // The exact output file is taken as it is, without an extension added.
    const std::string exact = env_.Dir("exact/name");
    std::filesystem::create_directories(env_.Dir("exact"));
    ASSERT_TRUE(Convert(Book(kID1), "third.fb2", zevo::common::OutputFmtEpub2, exact));
    EXPECT_EQ(zevo::testing::ReadFileBytes(exact), "book:third.fb2");
    EXPECT_THAT(DriverEnv::Listing(env_.Dir("exact")), ElementsAre("name"));
}

TEST_F(BookRoad, TransliteratedNames) {
    env_.Doc().FileNameTransliterate = true;
    // Letters are transliterated and lower-cased and the space becomes a hyphen; "й" comes out as
    // "i".
    ASSERT_TRUE(Convert(Book(kID1), "Толстой Лев.fb2"));
    EXPECT_THAT(Outputs(), ElementsAre("tolstoi-lev.epub"));
}

TEST_F(BookRoad, FormatWithoutWriterFails) {
    const std::string text = Book(kID1);
    cv::MemoryReader reader(text);
    cv::BookSource b;
    b.name = "book.fb2";
    b.destination = Dest();
    b.reader = &reader;
    Status st = cv::ProcessBook(env_.Ctx(), b, zevo::common::OutputFmtPdf, cv::WriterTable{}, env_.Log());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "unable to generate output: unsupported output format: pdf");
    EXPECT_THAT(Outputs(), IsEmpty());
}

TEST_F(BookRoad, BuiltWritersWritePDF) {
    const std::string book = Book(kID1);
    cv::MemoryReader reader(book);
    // Convert is bound to the fake table, so this test fills a BookSource itself. rel_dir stays
    // empty, which puts book.pdf directly into the destination.
    cv::BookSource b;
    b.name = "book.fb2";
    b.destination = Dest();
    b.reader = &reader;
    Status st = cv::ProcessBook(env_.Ctx(), b, zevo::common::OutputFmtPdf, cv::BuiltinWriters(), env_.Log());
    ASSERT_TRUE(st) << st.error().Message();
    ASSERT_THAT(Outputs(), ElementsAre("book.pdf"));
    EXPECT_THAT(zevo::testing::ReadFileBytes(Dest() + "/book.pdf"), StartsWith("%PDF-1.4\n"));
    EXPECT_THAT(WorkDirs(), IsEmpty());
}

// The driver reads nothing of the book after its writer, so the writer may have the
// bodies let go as soon as it has read them, and the book still ends as usual.
TEST_F(BookRoad, WriterMayHaveTheBodiesLetGo) {
    bool released = false;
    cv::WriterTable table;
    table.Set(zevo::common::OutputFmtPdf,
              cv::Writer{[&released](const zevo::common::Context&, const zevo::content::Content& c,
                                     const std::string& temp, const std::string&, const zevo::config::DocumentConfig&,
                                     bool, const lg::Logger&) -> Status {
                             // Without the hook the writer returns a failure, which surfaces with
                             // its text in the assertion on st below.
                             if (!c.OnBodiesRead) return zevo::common::Failf("no release offered");
                             // The text has to be taken out first: the release empties Sections,
                             // and Sections[0] must not be read afterwards.
                             const std::string text = c.Book->Bodies[0].Sections[0].AsPlainText();
                             c.OnBodiesRead();
                             // Checked inside the writer, so the release is known to happen at the
                             // call itself and not after the writer returns.
                             released = c.Book->Bodies[0].Sections.empty();
                             return zevo::common::WriteFile(temp, text, 0644);
                         },
                         nullptr, nullptr});
    const std::string book = Book(kID1, "Title", "marker");
    cv::MemoryReader reader(book);
    cv::BookSource b;
    b.name = "book.fb2";
    b.destination = Dest();
    b.reader = &reader;
    Status st = cv::ProcessBook(env_.Ctx(), b, zevo::common::OutputFmtPdf, table, env_.Log());
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_TRUE(released);
    EXPECT_THAT(zevo::testing::ReadFileBytes(Dest() + "/book.pdf"), HasSubstr("marker"));
    auto done = env_.Logged("Conversion completed");
    ASSERT_THAT(done, SizeIs(1));
    EXPECT_EQ(lg::FieldText(done[0], "ref_id"), kID1);
    EXPECT_THAT(WorkDirs(), IsEmpty());
}

TEST_F(BookRoad, CompanionsArePublishedAfterTheBookOrDiscarded) {
    writers_.with_companions = true;
    ASSERT_TRUE(Convert(Book(kID1), "book.fb2", zevo::common::OutputFmtMd));
    // The "(book there)" part of the event records that book.md was already in place when the
    // companions were published.
    EXPECT_THAT(writers_.events, ElementsAre("generate", "publish-companions " + Dest() + "/book.md (book there)"));

    writers_.events.clear();
    writers_.rules = {{"bad", Behaviour::Fail}};
    ASSERT_FALSE(Convert(Book(kID1), "bad.fb2", zevo::common::OutputFmtMd));
    // After a failed writer the companions are discarded and not published; book.md in the listing
    // below is from the first conversion.
    EXPECT_THAT(writers_.events, ElementsAre("generate", "discard"));
    EXPECT_THAT(Outputs(), ElementsAre("book.md"));
}

TEST_F(BookRoad, DebugReportKeepsTheWorkDirectoryAndStoresTheResult) {
    auto rpt = zevo::report::Report::Prepare(env_.Dir("report.zip"));
    ASSERT_TRUE(rpt) << rpt.error().Message();
    // The report is moved into the environment, where the driver finds it; with it set, work
    // directories outlive their books.
    env_.Env().Rpt = std::move(*rpt);

    // The output ends in .kepub.epub, but the stored result keeps just the last extension:
    // "result-", the id and ".epub".
    ASSERT_TRUE(Convert(Book(kID1), "a.fb2", zevo::common::OutputFmtKepub));
    // The same document id again: both books convert, the second result under another name.
    ASSERT_TRUE(Convert(Book(kID1), "b.fb2", zevo::common::OutputFmtKepub));
    // Without an extension the result name has none.
    std::filesystem::create_directories(env_.Dir("exact"));
    ASSERT_TRUE(Convert(Book(kID1), "c.fb2", zevo::common::OutputFmtEpub2, env_.Dir("exact/plain")));
    EXPECT_EQ(WorkDirCount(), 3u);  // until the report is written

    // Closing writes the archive and removes the three work directories, so the entry names are
    // read only after it.
    ASSERT_TRUE(env_.Env().Rpt.Close());
    EXPECT_THAT(WorkDirs(), IsEmpty());
    std::vector<std::string> results;
    for (const auto& n : ZipNames(env_.Dir("report.zip")))
        if (n.starts_with("result-")) results.push_back(n);
    const std::string id(kID1);
    ASSERT_THAT(results, SizeIs(3));
    // Names come back sorted, not in conversion order: c.fb2 ran last and is first here, because
    // its result name is a prefix of the others.
    EXPECT_EQ(results[0], "result-" + id);
    EXPECT_EQ(results[1], "result-" + id + ".epub");
    // The part that keeps the second result apart is not fixed, so just its start is checked.
    // Without a slash the result lies at the top of the archive.
    EXPECT_THAT(results[2], AllOf(StartsWith("result-" + id + ".epub-"), Not(HasSubstr("/"))));
}

}  // namespace
