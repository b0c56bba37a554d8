// The file writer: header, objects, the cross-reference table and the trailer.
#include "convert/pdf/docwriter/writer.h"

#include <string>

#include <gtest/gtest.h>

#include "common/panic.h"

namespace zevo::convert::pdf::docwriter {
namespace {

// Nine bytes of version line and six of comment, 15 in all, which is where the table of an empty
// file starts. The four bytes above 127 mark the file as binary for tools that would otherwise
// treat it as text.
constexpr std::string_view kHeader = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";

// The info reference goes into the trailer as given: some tests here finish without ever writing
// object 5.
std::string Finished(Writer& w, std::optional<Ref> info = Ref{5, 0}) {
    auto out = w.Finish(Ref{1, 0}, info);
    EXPECT_TRUE(out.has_value()) << out.error().Message();
    return out.value_or("");
}

// The cross-reference table and trailer of a file: everything from "xref" on.
std::string Tail(const std::string& file) { return file.substr(file.find("\nxref\n") + 1); }

TEST(Writer, HeaderObjectsAndStreams) {
    // An empty version selects the default, 1.4.
    Writer w = NewWriter("");
    EXPECT_EQ(w.Version(), "1.4");
    ASSERT_TRUE(w.Object(1, Dict{{"Type", Name{"Catalog"}}}));
    // The wrong /Length is deliberate. The writer must put in the real size, 5 for "ab\ncd", and
    // do so in a copy.
    Dict dict{{"Length", Integer{99}}, {"Filter", Name{"FlateDecode"}}};
    ASSERT_TRUE(w.StreamObject(2, dict, "ab\ncd"));
    ASSERT_TRUE(w.StreamObject(3, Dict{}, "12345"));
    EXPECT_EQ(dict.Find("Length")->AsInteger()->Value, 99) << "the caller's dictionary is left alone";
    const std::string file = Finished(w);
    const std::string body = std::string(kHeader) +
                             "1 0 obj\n<< /Type /Catalog >>\nendobj\n"
                             "2 0 obj\n<< /Filter /FlateDecode /Length 5 >>\nstream\nab\ncd\nendstream\nendobj\n"
                             "3 0 obj\n<< /Length 5 >>\nstream\n12345\nendstream\nendobj\n";
    EXPECT_EQ(file.substr(0, body.size()), body);
}

TEST(Writer, CrossReferenceTableAndTrailer) {
    Writer w;
    // Number 6 is left out to make a gap below the highest number.
    for (std::int64_t id : {1, 2, 3, 4, 5, 7}) ASSERT_TRUE(w.Object(id, Integer{id}));
    const std::string file = Finished(w);
    // The added one skips the newline, so the offset points at the x of xref, as startxref
    // requires.
    const std::size_t xref = file.find("\nxref\n") + 1;
    const std::string tail = Tail(file);
    // Eight rows of exactly 20 bytes; 0 and 6 are free and not chained.
    const std::string rowsStart = "xref\n0 8\n";
    ASSERT_EQ(tail.substr(0, rowsStart.size()), rowsStart);
    const std::string rows = tail.substr(rowsStart.size(), 8 * 20);
    EXPECT_EQ(rows.substr(0, 20), "0000000000 65535 f \n");
    EXPECT_EQ(rows.substr(6 * 20, 20), "0000000000 65535 f \n");
    for (int id : {1, 2, 3, 4, 5, 7}) {
        const std::string row = rows.substr(static_cast<std::size_t>(id) * 20, 20);
        // A row is ten offset digits, a space, five generation digits, a space, the letter n or f,
        // a space and a newline: 20 bytes. Readers find a row by multiplying, so the width must
        // not vary.
        ASSERT_EQ(row.substr(10), " 00000 n \n") << id;
        const std::size_t offset = std::stoul(row.substr(0, 10));
        // The offset must land on the first digit of the object number; " 0 obj" adds six
        // characters to it.
        EXPECT_EQ(file.substr(offset, std::to_string(id).size() + 6), std::to_string(id) + " 0 obj") << id;
    }
    EXPECT_EQ(tail.substr(rowsStart.size() + 8 * 20),
              "trailer\n<< /Info 5 0 R /Root 1 0 R /Size 8 >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    EXPECT_EQ(file[xref], 'x');
}

TEST(Writer, TrailerWithoutInfoAndEmptyFile) {
    Writer w;
    const std::string file = Finished(w, std::nullopt);
    // With no objects the table follows the 15-byte header directly and holds only the free row 0.
    EXPECT_EQ(file, std::string(kHeader) +
                        "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Root 1 0 R /Size 1 >>\nstartxref\n15\n%%EOF\n");
}

TEST(Writer, RefusalsLeaveTheFileUnchanged) {
    Writer w;
    ASSERT_TRUE(w.Object(3, Integer{1}));
    auto dup = w.Object(3, Integer{2});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().Message(), "duplicate object number: 3");
    EXPECT_EQ(w.StreamObject(3, Dict{}, "x").error().Message(), "duplicate object number: 3");
    EXPECT_EQ(w.Object(0, Integer{1}).error().Message(), "invalid object number: 0");
    EXPECT_EQ(w.StreamObject(-2, Dict{}, "").error().Message(), "invalid object number: -2");
    // A refused Finish does not close the writer: the call to Finished below still succeeds.
    EXPECT_EQ(w.Finish(Ref{0, 0}, std::nullopt).error().Message(), "trailer root reference is required");

    const std::string file = Finished(w);
    // The 22 bytes are 8 for "3 0 obj\n", 2 for the value, 7 for "endobj\n" and 5 for "xref\n".
    // Had any refused call written something, xref would not follow here.
    EXPECT_EQ(file.substr(0, kHeader.size() + 22), std::string(kHeader) + "3 0 obj\n1\nendobj\nxref\n");

    // After a successful Finish every call is refused, even ones with valid numbers.
    EXPECT_EQ(w.Finish(Ref{1, 0}, std::nullopt).error().Message(), "pdf writer is already closed");
    EXPECT_EQ(w.Object(4, Integer{1}).error().Message(), "pdf writer is already closed");
    EXPECT_EQ(w.StreamObject(4, Dict{}, "").error().Message(), "pdf writer is already closed");
}

TEST(Writer, VersionSettableUntilTheFirstObject) {
    Writer w;
    w.SetVersion("1.6");
    ASSERT_TRUE(w.Object(1, Integer{1}));
    EXPECT_EQ(Finished(w).substr(0, 9), "%PDF-1.6\n");

    Writer late;
    ASSERT_TRUE(late.Object(1, Integer{1}));
    // The version is part of the header, which comes before the first object, so a late change is
    // a programming error and not a returned one.
    EXPECT_THROW(late.SetVersion("1.6"), common::Panic);
}

// Objects out of order, a number left free and streams larger than a piece: the same
// file whether held or handed to a sink, the offsets counted across the pieces.
std::string Write(Writer& w) {
    const std::string big(3 << 20, 'z');
    EXPECT_TRUE(w.Object(4, Integer{4}));
    EXPECT_TRUE(w.StreamObject(1, Dict{}, big));
    EXPECT_TRUE(w.Object(2, Integer{2}));
    // Number 5 is skipped and 3 comes last, so the table has a free row and its offsets do not
    // rise with the numbers.
    EXPECT_TRUE(w.StreamObject(6, Dict{}, std::string_view(big).substr(0, 1 << 20)));
    EXPECT_TRUE(w.Object(3, Integer{3}));
    return Finished(w);
}

TEST(Writer, StreamedFileMatchesTheHeldOne) {
    Writer held;
    held.SetVersion("1.7");
    const std::string whole = Write(held);

    Writer streamed;
    streamed.SetVersion("1.7");
    std::string file;
    std::size_t pieces = 0;
    streamed.StreamTo([&](std::string_view piece) {
        file.append(piece);
        ++pieces;
        return common::Ok();
    });
    // Reserving room for the whole file must not change what a streaming writer hands over.
    streamed.Reserve(whole.size());
    EXPECT_EQ(Write(streamed), "") << "everything went to the sink";
    EXPECT_EQ(file.size(), whole.size());
    // Compared as a plain truth value, so that a mismatch does not print megabytes of data.
    EXPECT_TRUE(file == whole);
    EXPECT_GE(pieces, 3u);
}

// An object written in pieces reads as the same object written whole, and a file of
// many objects, whose cross-reference table alone passes a piece, streams to the same
// bytes as it is held.
TEST(Writer, PiecesAndLongTablesWriteTheSameBytes) {
    auto write = [](Writer& w, bool pieces) {
        const Object value(Dict{{"Kids", Array{Ref{3, 0}, Ref{4, 0}}}, {"Type", Name{"Pages"}}});
        if (pieces) {
            EXPECT_TRUE(w.Open(1));
            EXPECT_TRUE(w.Append("<< /Kids ["));
            EXPECT_TRUE(w.Piece(Ref{3, 0}));
            // Append takes raw text while Piece formats a value, so the caller supplies the spaces
            // and brackets. The keys are spelled in sorted order to match what the dictionary
            // writes.
            EXPECT_TRUE(w.Append(" 4 0 R] /Type /Pages >>"));
            EXPECT_TRUE(w.Close());
        } else {
            EXPECT_TRUE(w.Object(1, value));
        }
        // Starting from 2, id % 3 is always 2 and the step is 3: 2, 5, 8 up to 79997. That makes
        // 79998 rows of 20 bytes, about 1.6 MB of table, mostly free rows.
        for (std::int64_t id = 2; id < 80000; id += 1 + id % 3) EXPECT_TRUE(w.Object(id, Integer{id}));
        return Finished(w);
    };
    Writer whole;
    const std::string held = write(whole, false);
    ASSERT_GT(Tail(held).size(), std::size_t{1} << 20);

    Writer streamed;
    std::string file;
    streamed.StreamTo([&](std::string_view piece) {
        file.append(piece);
        return common::Ok();
    });
    EXPECT_EQ(write(streamed, true), "");
    EXPECT_TRUE(file == held);

    Writer open;
    ASSERT_TRUE(open.Open(1));
    // Only one object may be open at a time; starting another before Close raises a panic.
    EXPECT_THROW((void)open.Object(2, Integer{2}), common::Panic);
}

TEST(Writer, SinkFailureEndsTheWriting) {
    Writer w;
    int calls = 0;
    w.StreamTo([&](std::string_view) -> common::Status {
        ++calls;
        return common::Fail(common::Error("disk full"));
    });
    // The object is held back and the sink not yet called, so its failure cannot show here.
    ASSERT_TRUE(w.Object(1, Integer{1})) << "a small object waits for more";
    const auto big = w.StreamObject(2, Dict{}, std::string(2 << 20, 'x'));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().Message(), "disk full");
    // The first sink error is kept and returned by every later call, in place of that call's own
    // result.
    EXPECT_EQ(w.Object(3, Integer{3}).error().Message(), "disk full");
    EXPECT_EQ(w.Finish(Ref{1, 0}, std::nullopt).error().Message(), "disk full");
    EXPECT_EQ(calls, 1) << "the sink is not called again";

    // A piece that fails leaves its object open: the failure is what later calls give.
    Writer pieces;
    pieces.StreamTo([](std::string_view) -> common::Status { return common::Fail(common::Error("disk full")); });
    ASSERT_TRUE(pieces.Open(1));
    EXPECT_FALSE(pieces.Append(std::string(2 << 20, 'x')));
    // Object 1 is still open, which would normally panic as above. The stored failure takes
    // precedence, so a caller that gives up halfway gets the real cause.
    EXPECT_EQ(pieces.Object(2, Integer{2}).error().Message(), "disk full");
    EXPECT_EQ(pieces.Finish(Ref{1, 0}, std::nullopt).error().Message(), "disk full");
}

}  // namespace
}  // namespace zevo::convert::pdf::docwriter
