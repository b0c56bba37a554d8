// Whole runs over the source forms: directory trees, archives and archives inside
// directories, with real preparation and fake writers; what lands in DESTINATION and
// what the run returns.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/quote.h"
#include "convert/testing.h"
#include "support/zip_builder.h"

namespace cv = zevo::convert;
namespace lg = zevo::utils::log;
using namespace zevo::convert::testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;
using zevo::common::Quote;
using zevo::common::Status;
using zevo::testing::WriteZip;
using zevo::testing::ZipItem;

namespace {

using Names = std::vector<std::string>;

// Gives each test a scratch folder and one call for a whole run. A test writes its sources through
// env_, calls Run with names relative to that folder, then checks the returned Status, the files
// below the destination, and what the fake writers and the log recorded. Those records last
// through the test, so one that counts after several runs has to clear them first.
class Batch : public DriverTest {
protected:
    // A Behaviour::Cancel rule needs this hook: it cancels the context while a writer is at work,
    // so the interruption arrives in the middle of a book and not between two books.
    Batch() { writers_.on_cancel = [this] { env_.Cancel(); }; }

    Status Run(std::string source, std::string dest = "out", bool nodirs = false, bool overwrite = false) {
        cv::Options o;
        o.args = {env_.Dir(source), env_.Dir(dest)};
        o.nodirs = nodirs;
        o.overwrite = overwrite;
        return RunConvert(o);
    }
    // The regular files below dest, relative to it, sorted.
    Names Files(std::string_view dest = "out") const {
        Names out;
        const std::string dir = env_.Dir(dest);
        // The directory iterator throws on a missing folder, so a destination that was never
        // created counts as holding no files.
        if (!std::filesystem::exists(dir)) return out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), dir).string());
        // Directory iteration has no fixed order. Sorting is by bytes, which puts
        // "books/sub/b.epub" before "books2/c.epub" because '/' is lower than '2'; expected lists
        // have to follow that order.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(Batch, DirectoryTreeKeepsItsFoldersUnlessDropped) {
    env_.Write("in/a.fb2", Book(kID1, "A"));
    env_.Write("in/sub/b.fb2", Book(kID2, "B"));
    env_.Write("in/sub/deep/c.FB2", Book(kID1, "C"));
    env_.Write("in/sub/notes.txt", "not a book");
    env_.Write("in/sub/fake.fb2", "<?xml version=\"1.0\"?><html/>");  // not FB2: skipped, no failure

    ASSERT_TRUE(Run("in"));
    EXPECT_THAT(Files(), ElementsAre("a.epub", "sub/b.epub", "sub/deep/c.epub"));
    ASSERT_TRUE(Run("in", "flat", /*nodirs=*/true));
    EXPECT_THAT(Files("flat"), ElementsAre("a.epub", "b.epub", "c.epub"));
    EXPECT_THAT(WorkDirs(), IsEmpty());
}

TEST_F(Batch, SecondRunKeepsEarlierFilesUnlessOverwriting) {
    env_.Write("in/a.fb2", Book(kID1, "A"));
    env_.Write("in/sub/b.fb2", Book(kID2, "B"));
    ASSERT_TRUE(Run("in"));
    // Marker text replaces the converted books. Were the first run's output left in place, a
    // rewrite would produce the same bytes and could not be told from a file that was kept.
    env_.Write("out/a.epub", "earlier a");
    env_.Write("out/sub/b.epub", "earlier b");

    Status st = Run("in");
    ASSERT_FALSE(st);
    // Failures are collected and do not stop the walk: it goes on after a.fb2, and the result has
    // the outer prefix once, followed by one line for each refused book in walk order.
    EXPECT_EQ(st.error().Message(), "unable to process directory: unable to process file " +
                                        Quote(env_.Dir("in/a.fb2")) + ": output file already exists: " +
                                        env_.Dir("out/a.epub") + "\nunable to process file " +
                                        Quote(env_.Dir("in/sub/b.fb2")) +
                                        ": output file already exists: " + env_.Dir("out/sub/b.epub"));
    EXPECT_EQ(zevo::testing::ReadFileBytes(env_.Dir("out/a.epub")), "earlier a");
    EXPECT_EQ(zevo::testing::ReadFileBytes(env_.Dir("out/sub/b.epub")), "earlier b");

    // The sink still holds the earlier runs' records; emptying it ties the two warnings counted
    // below to the overwriting run.
    env_.Sink().Clear();
    ASSERT_TRUE(Run("in", "out", false, /*overwrite=*/true));
    EXPECT_EQ(zevo::testing::ReadFileBytes(env_.Dir("out/a.epub")), "book:a.fb2");
    EXPECT_EQ(zevo::testing::ReadFileBytes(env_.Dir("out/sub/b.epub")), "book:sub/b.fb2");
    EXPECT_THAT(env_.Logged("Overwriting existing file"), SizeIs(2));
    EXPECT_THAT(Files(), ElementsAre("a.epub", "sub/b.epub"));
}

TEST_F(Batch, ArchivePathSelectsEntriesByPrefix) {
    // "books2" shares the letters of "books" without lying inside it, which is what tells prefix
    // matching from folder matching. Books A and C carry the same id and still give one output
    // each.
    WriteZip(env_.Dir("in.zip"), {{"books/a.fb2", Book(kID1, "A")},
                                  {"books/empty/", "", true},
                                  {"books/sub/b.fb2", Book(kID2, "B")},
                                  {"books/notes.txt", "not a book"},
                                  {"books2/c.fb2", Book(kID1, "C")},
                                  {"other/d.fb2", Book(kID2, "D")}});
    struct Case {
        std::string path;
        Names outputs;
    };
    // The empty path and "/" select the same books, so a leading slash takes no part in the match.
    // "/books/sub" selects only books/sub/b.fb2, and its output keeps the full inner path instead
    // of starting below the selected prefix.
    for (const Case& tc : {
             Case{"", {"books/a.epub", "books/sub/b.epub", "books2/c.epub", "other/d.epub"}},
             Case{"/", {"books/a.epub", "books/sub/b.epub", "books2/c.epub", "other/d.epub"}},
             // A plain prefix of the stored names: books2 is selected too.
             Case{"/books", {"books/a.epub", "books/sub/b.epub", "books2/c.epub"}},
             Case{"/books/sub", {"books/sub/b.epub"}},
         }) {
        SCOPED_TRACE("in.zip" + tc.path);
        // With overwrite off, books left by the previous case would make this one fail as already
        // existing.
        std::filesystem::remove_all(env_.Dir("out"));
        ASSERT_TRUE(Run("in.zip" + tc.path));
        EXPECT_THAT(Files(), ElementsAreArray(tc.outputs));
    }
    EXPECT_THAT(WorkDirs(), IsEmpty());

    // A prefix that selects no book is no failure.
    std::filesystem::remove_all(env_.Dir("out"));
    // This differs from a run with an exact output file, where an archive path without books is an
    // error.
    ASSERT_TRUE(Run("in.zip/nothing"));
    EXPECT_THAT(Files(), IsEmpty());
}

TEST_F(Batch, ArchiveInADirectoryTreeWritesBelowItsFolder) {
    WriteZip(env_.Dir("in/sub/a.zip"), {{"folder/book.fb2", Book(kID1)}, {"top.fb2", Book(kID2)}});
    env_.Write("in/plain.fb2", Book(kID1));
    ASSERT_TRUE(Run("in"));
    // The archive's own name adds no folder.
    EXPECT_THAT(Files(), ElementsAre("plain.epub", "sub/folder/book.epub", "sub/top.epub"));
}

TEST_F(Batch, UnsafeEntryNameRefusesTheWholeArchive) {
    // The names climb out at once, start at the root, climb out after entering a folder
    // ("books/.." is back at the top, the next ".." leaves it), and start with a backslash.
    for (const std::string bad : {"../evil.fb2", "/etc/evil.fb2", "books/../../evil.fb2", "\\evil.fb2"}) {
        SCOPED_TRACE(bad);
        std::filesystem::remove_all(env_.Dir("in"));
        std::filesystem::remove_all(env_.Dir("out"));
        // The walk at the end of the previous round converted y.fb2, and that call would break the
        // check for no calls.
        writers_.calls.clear();
        // Two good books come before the unsafe entry: neither is converted.
        WriteZip(env_.Dir("in/x.zip"), {{"a.fb2", Book(kID1)}, {"b.fb2", Book(kID2)}, {bad, Book(kID1)}});
        const std::string refused = "zip entry " + Quote(bad) + ": unsafe path (absolute or contains path traversal)";

        Status st = Run("in/x.zip");
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(), "unable to process archive: " + refused);
        EXPECT_THAT(writers_.calls, IsEmpty());
        EXPECT_FALSE(std::filesystem::exists(env_.Dir("out")));

        // Met in a directory walk, the archive is one failure and the walk goes on.
        env_.Write("in/y.fb2", Book(kID2));
        st = Run("in");
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(), "unable to process directory: unable to process archive " +
                                            Quote(env_.Dir("in/x.zip")) + ": " + refused);
        EXPECT_THAT(Files(), ElementsAre("y.epub"));
    }
}

TEST_F(Batch, ExactOutputFileFromAnArchivePath) {
    WriteZip(env_.Dir("in.zip"), {{"books/a.fb2", Book(kID1, "A")}, {"books/b.fb2", Book(kID2, "B")}});
    WriteZip(env_.Dir("bad.zip"), {{"a.fb2", Book(kID1)}, {"../b.fb2", Book(kID2)}});
    auto run = [&](std::string source) {
        cv::Options o;
        o.args = {env_.Dir(source)};
        o.output_file = env_.Dir("exact/book.out");
        return RunConvert(o);
    };
    // The inner path need not be a full name: "books/b" is a prefix of books/b.fb2 only, so
    // exactly one book remains.
    ASSERT_TRUE(run("in.zip/books/b"));
    EXPECT_EQ(zevo::testing::ReadFileBytes(env_.Dir("exact/book.out")), "book:books/b.fb2");

    struct Case {
        std::string source, error;
    };
    // book.out already exists from the run above, yet none of these errors mentions it: selecting
    // the book comes before looking at the output. "books" matches two entries, "none" matches
    // none, and "a.fb2" matches one, but the other entry's name still refuses the archive.
    for (const Case& tc : {
             Case{"in.zip/books", "unable to process archive: --output-file requires archive SOURCE to resolve to one "
                                  "FB2 book, found 2"},
             Case{"in.zip/none", "unable to process archive: no FB2 books found in archive path \"none\""},
             Case{"bad.zip/a.fb2",
                  "unable to process archive: zip entry \"../b.fb2\": unsafe path (absolute or contains path traversal)"},
         }) {
        SCOPED_TRACE(tc.source);
        writers_.calls.clear();
        Status st = run(tc.source);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(), tc.error);
        EXPECT_THAT(writers_.calls, IsEmpty());
    }
    EXPECT_THAT(Files("exact"), ElementsAre("book.out"));
}

TEST_F(Batch, BrokenBookFailsAloneAndTheRunReportsIt) {
    env_.Write("in/a.fb2", Book(kID1, "A"));
    // The FictionBook root gets this file past recognition, unlike the html file in the tree test,
    // so it reaches the parser and counts as a failure.
    env_.Write("in/b/broken.fb2", "<?xml version=\"1.0\"?>\n<FictionBook><body><section><p>cut off");
    env_.Write("in/c.fb2", Book(kID2, "C"));
    WriteZip(env_.Dir("in/d.zip"), {{"inner/bad.fb2", "<?xml version=\"1.0\"?><FictionBook><body>"},
                                    {"inner/good.fb2", Book(kID1, "Good")}});

    Status st = Run("in");
    ASSERT_FALSE(st);
    const std::string& msg = st.error().Message();
    EXPECT_THAT(msg, StartsWith("unable to process directory: unable to process file " +
                                Quote(env_.Dir("in/b/broken.fb2")) +
                                ": unable to parse fb2 source (b/broken.fb2): "));
    EXPECT_THAT(msg, HasSubstr("\nunable to process archive " + Quote(env_.Dir("in/d.zip")) +
                               ": unable to process file \"inner/bad.fb2\" in archive " +
                               Quote(env_.Dir("in/d.zip")) + ": unable to parse fb2 source (/inner/bad.fb2): "));
    EXPECT_THAT(Files(), ElementsAre("a.epub", "c.epub", "inner/good.epub"));
    // The first two counts hold together only because Logged takes the whole message: matched by
    // prefix, "Unable to process file" would be found twice. "Conversion failed" comes once for
    // each of the two broken books.
    EXPECT_THAT(env_.Logged("Unable to process file"), SizeIs(1));
    EXPECT_THAT(env_.Logged("Unable to process file in archive"), SizeIs(1));
    EXPECT_THAT(env_.Logged("Unable to process archive"), SizeIs(1));
    EXPECT_THAT(env_.Logged("Conversion failed"), SizeIs(2));
    EXPECT_THAT(WorkDirs(), IsEmpty());
}

TEST_F(Batch, InterruptDuringABookEndsTheRunWithNothingLeft) {
    env_.Write("in/a.fb2", Book(kID1, "A"));
    env_.Write("in/b.fb2", Book(kID2, "B"));
    env_.Write("in/c.fb2", Book(kID2, "C"));
    writers_.rules = {{"b.fb2", Behaviour::Cancel}};

    Status st = Run("in");
    ASSERT_FALSE(st);
    // The cancellation alone, without the walk's wrapping or the failures collected.
    EXPECT_TRUE(st.error().Is(zevo::common::ErrCanceled()));
    // The error keeps the outer prefix, yet Is still recognises the cancellation underneath it. No
    // line about b.fb2 appears.
    EXPECT_EQ(st.error().Message(), "unable to process directory: context canceled");
    EXPECT_THAT(writers_.calls, SizeIs(2));  // c.fb2 was never started
    EXPECT_THAT(Files(), ElementsAre("a.epub"));
    EXPECT_THAT(DriverEnv::Listing(env_.Dir("out")), ElementsAre("a.epub"));  // no temporary file
    EXPECT_THAT(WorkDirs(), IsEmpty());
    EXPECT_THAT(env_.Logged("Processing completed"), SizeIs(1));
}

}  // namespace
