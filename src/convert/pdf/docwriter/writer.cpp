/*
 * Builds the file in buf_ while offsets_ records where each object begins, which Finish turns into
 * the cross-reference table. Whole objects and those written in pieces both pass through
 * startObject, which checks the state and the number, records the position and writes the object's
 * first line. After each addition flush may hand the buffer to the sink; flushed_ keeps positions
 * counted from the start of the file. A sink failure is kept in sinkFailure_, so that later
 * objects and Finish report it.
 */
#include "convert/pdf/docwriter/writer.h"

#include <iterator>

#include <fmt/format.h>

#include "common/panic.h"

namespace zevo::convert::pdf::docwriter {

namespace {

std::string Header(std::string_view version) {
    std::string h = "%PDF-";
    h += version.empty() ? std::string_view("1.4") : version;
    h += '\n';
    h += "%\xE2\xE3\xCF\xD3\n";
    return h;
}

}  // namespace

Writer::Writer(std::string_view version)
    : version_(version.empty() ? std::string("1.4") : std::string(version)), buf_(Header(version_)) {}

// The whole buffer is replaced, which is possible only while it holds nothing but the header:
// later it would drop objects and leave their recorded offsets wrong.
void Writer::SetVersion(std::string_view version) {
    if (objects_ > 0 || closed_) {
        common::ThrowPanic("pdf header version changed after objects were written");
    }
    version_ = version.empty() ? std::string("1.4") : std::string(version);
    buf_ = Header(version_);
}

common::Status Writer::startObject(std::int64_t id) {
    if (open_) {
        // An object left open by a failed piece: the failure stands.
        if (sinkFailure_) return common::Fail(*sinkFailure_);
        common::ThrowPanic("pdf object started while another is open");
    }
    if (closed_) return common::Fail(common::Error("pdf writer is already closed"));
    if (sinkFailure_) return common::Fail(*sinkFailure_);
    if (id <= 0) return common::Failf("invalid object number: {}", id);
    const auto at = static_cast<std::size_t>(id);
    if (at < offsets_.size() && offsets_[at] != 0) return common::Failf("duplicate object number: {}", id);
    // Doubling keeps rising numbers from resizing the table each time; the unused zeros at its end
    // are skipped by Finish.
    if (at >= offsets_.size()) offsets_.resize(std::max(at + 1, offsets_.size() * 2), 0);
    // Recorded before the "obj" line is appended, because the table must point at the first digit
    // of the object number. The first object after a "1.4" header starts at byte 15.
    offsets_[at] = offset();
    ++objects_;
    fmt::format_to(std::back_inserter(buf_), "{} 0 obj\n", id);
    return common::Ok();
}

common::Status Writer::flush(bool all) {
    if (!sink_ || buf_.empty() || (!all && buf_.size() < kPieceBytes)) return common::Ok();
    if (auto s = sink_(buf_); !s) {
        sinkFailure_ = s.error();
        return s;
    }
    // Counted before the buffer is emptied, so offset() gives the same position before and after a
    // hand-over.
    flushed_ += buf_.size();
    buf_.clear();
    // A large stream leaves no large buffer behind.
    if (buf_.capacity() > 4 * kPieceBytes) std::string().swap(buf_);
    return common::Ok();
}

common::Status Writer::Object(std::int64_t id, const docwriter::Object& obj) {
    if (auto s = startObject(id); !s) return s;
    obj.writePDF(buf_);
    buf_ += "\nendobj\n";
    return flush(false);
}

common::Status Writer::StreamObject(std::int64_t id, const Dict& dict, std::string_view data) {
    if (auto s = startObject(id); !s) return s;
    Dict withLength = dict;
    withLength.Set("Length", Integer{static_cast<std::int64_t>(data.size())});
    docwriter::Object(std::move(withLength)).writePDF(buf_);
    // The 32 spare bytes cover the 26 of the stream and object keywords with their line feeds.
    // Length counts data alone, not the line feed before "endstream".
    buf_.reserve(buf_.size() + data.size() + 32);
    buf_ += "\nstream\n";
    buf_ += data;
    buf_ += "\nendstream\nendobj\n";
    return flush(false);
}

common::Status Writer::Open(std::int64_t id) {
    if (auto s = startObject(id); !s) return s;
    // Set only once startObject has succeeded: a failed Open leaves no object open, so nothing
    // needs closing.
    open_ = true;
    return common::Ok();
}

common::Status Writer::Append(std::string_view syntax) {
    if (!open_) common::ThrowPanic("pdf object piece written outside an open object");
    buf_ += syntax;
    // A piece may go out in the middle of an object, since its offset was taken at the start.
    return flush(false);
}

common::Status Writer::Piece(const docwriter::Object& obj) {
    if (!open_) common::ThrowPanic("pdf object piece written outside an open object");
    obj.writePDF(buf_);
    return flush(false);
}

common::Status Writer::Close() {
    if (!open_) common::ThrowPanic("pdf object closed while none is open");
    open_ = false;
    buf_ += "\nendobj\n";
    return flush(false);
}

common::Result<std::string> Writer::Finish(Ref root, std::optional<Ref> info) {
    if (open_) {
        if (sinkFailure_) return common::Fail(*sinkFailure_);
        common::ThrowPanic("pdf writer finished while an object is open");
    }
    if (closed_) return common::Fail(common::Error("pdf writer is already closed"));
    if (root.ObjectNumber <= 0) return common::Fail(common::Error("trailer root reference is required"));
    if (sinkFailure_) return common::Fail(*sinkFailure_);

    // Taken before the table is appended: this is the position "startxref" gives.
    const std::size_t xref = offset();
    std::int64_t maxID = static_cast<std::int64_t>(offsets_.size()) - 1;
    while (maxID > 0 && offsets_[static_cast<std::size_t>(maxID)] == 0) --maxID;
    // With no objects the table is just row 0, and Size is 1.
    if (maxID < 0) maxID = 0;
    std::size_t mark = buf_.size();
    const std::size_t table = 20 * static_cast<std::size_t>(maxID + 1) + 128;
    buf_.reserve(buf_.size() + (sink_ ? std::min(table, kPieceBytes + 128) : table));
    fmt::format_to(std::back_inserter(buf_), "xref\n0 {}\n", maxID + 1);
    buf_ += "0000000000 65535 f \n";
    for (std::int64_t id = 1; id <= maxID; ++id) {
        const std::size_t at = offsets_[static_cast<std::size_t>(id)];
        if (at != 0) {
            // Ten digits, a space, five digits, a space, the letter, a space and a line feed make
            // the 20 bytes that readers rely on to find a row by its number.
            fmt::format_to(std::back_inserter(buf_), "{:010d} 00000 n \n", at);
        } else {
            buf_ += "0000000000 65535 f \n";
        }
        // With a sink, the table of a book of many objects goes out a piece at a time.
        if (sink_ && buf_.size() >= kPieceBytes) {
            if (auto s = flush(false); !s) return common::Fail(s.error());
            // What stood before the table has gone out with this piece, so the buffer now holds
            // nothing a failed Finish should keep.
            mark = 0;
        }
    }
    // Size is one more than the highest number, as row 0 counts: objects up to 6 give 7.
    Dict trailer{{"Root", root}, {"Size", Integer{maxID + 1}}};
    if (info) trailer.Set("Info", *info);
    buf_ += "trailer\n";
    docwriter::Object(std::move(trailer)).writePDF(buf_);
    fmt::format_to(std::back_inserter(buf_), "\nstartxref\n{}\n%%EOF\n", xref);
    if (auto s = flush(true); !s) {
        buf_.resize(mark);
        return common::Fail(s.error());
    }
    closed_ = true;
    // With a sink the last flush has emptied the buffer, so the result is an empty string.
    return std::move(buf_);
}

}  // namespace zevo::convert::pdf::docwriter
