// The PDF file writer: a header, numbered objects one after another, a classic
// cross-reference table (one 20-byte row per object number, numbers without an object
// as free rows that are not chained), and a trailer with Info, Root and Size. No
// compression at this level (callers compress stream data), no encryption, no object
// streams and no document identifier.
//
// Calling order: NewWriter, then Object and StreamObject calls in any order of numbers,
// then Finish once. Generation numbers are always 0. A writer is used by one thread at
// a time.
//
// The file is held in memory and returned by Finish, or, once StreamTo is given a sink,
// handed to the sink in pieces as it grows, so that only the latest piece is held.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "convert/pdf/docwriter/objects.h"

namespace zevo::convert::pdf::docwriter {

class Writer {
public:
    // Takes the next bytes of the file; a failure ends the writing.
    using Sink = std::function<common::Status(std::string_view)>;

    // A writer whose buffer holds the header for version ("1.4" when empty): "%PDF-",
    // the version, a line feed, then a comment line of four bytes above 127.
    explicit Writer(std::string_view version = "1.4");

    // The header's version; it may change until the first object is written (a later
    // change is a broken invariant and panics).
    const std::string& Version() const { return version_; }
    void SetVersion(std::string_view version);

    // From the next object on, hands the bytes written so far to sink whenever they
    // come to a piece's worth, and all the rest at Finish, which then returns nothing.
    // The first failure of the sink is returned by that call and every later one.
    void StreamTo(Sink sink) { sink_ = std::move(sink); }

    // Writes obj as indirect object id. Errors: "pdf writer is already closed",
    // "invalid object number: %d", "duplicate object number: %d"; a failed call writes
    // nothing.
    common::Status Object(std::int64_t id, const docwriter::Object& obj);
    // Writes a stream object: dict with Length set to the byte length of data (any
    // Length given is replaced; dict itself is not changed), then data unchanged.
    // Errors as for Object.
    common::Status StreamObject(std::int64_t id, const Dict& dict, std::string_view data);
    // Writes object id piece by piece, for a value too large to be held whole: Open,
    // then Append calls with the value's syntax (and Piece calls with values), then
    // Close. Open fails as Object does; no other object is written while one is open
    // (a broken invariant: it panics).
    common::Status Open(std::int64_t id);
    common::Status Append(std::string_view syntax);
    common::Status Piece(const docwriter::Object& obj);
    common::Status Close();
    // Writes the cross-reference table and the trailer and returns the file (what is
    // left of it with a sink); the writer is closed afterwards. Errors: "pdf writer is
    // already closed", "trailer root reference is required"; a failed call changes
    // nothing, but for the pieces of the table a sink has already been given: a sink's
    // failure stays, and every later call fails with it.
    common::Result<std::string> Finish(Ref root, std::optional<Ref> info);
    // Makes room for the file to reach size bytes at once, so that it does not grow
    // through ever larger copies of itself (with a sink, room for a piece).
    void Reserve(std::size_t size) { buf_.reserve(sink_ ? std::min(size, kPieceBytes) : size); }

private:
    // The bytes a sink is handed at a time, about.
    static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

    common::Status startObject(std::int64_t id);
    // Hands the buffer to the sink once it holds a piece, or at the end whatever it holds.
    common::Status flush(bool all);
    std::size_t offset() const { return flushed_ + buf_.size(); }

    std::string version_;
    std::string buf_;
    std::size_t flushed_ = 0;  // bytes handed to the sink
    Sink sink_;
    std::optional<common::Error> sinkFailure_;
    // Each object's byte offset by number; 0 for a number without an object (the
    // header is at byte 0).
    std::vector<std::size_t> offsets_;
    std::size_t objects_ = 0;
    bool closed_ = false;
    bool open_ = false;  // between Open and Close
};

// A writer for version ("1.4" when empty).
inline Writer NewWriter(std::string_view version) { return Writer(version); }

}  // namespace zevo::convert::pdf::docwriter
