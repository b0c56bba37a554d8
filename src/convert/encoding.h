// Byte-order marks of book sources and the readers that turn a marked source into
// UTF-8 without its mark.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/error.h"
#include "convert/reader.h"

namespace zevo::convert {

// The byte-order-mark kind of a source; the numbers are fixed.
enum SrcEncoding : int {
    encUnknown = 0,  // no mark: the bytes are passed on unchanged
    encUTF8 = 1,
    encUTF16BigEndian = 2,
    encUTF16LittleEndian = 3,
    encUTF32BigEndian = 4,
    encUTF32LittleEndian = 5,
};

// The kind of the mark that the first four bytes begin with. Callers fill bytes a
// source does not have with 0x01, which no mark contains.
SrcEncoding DetectUTF(std::span<const unsigned char, 4> head);
// Reads up to four bytes from src (fewer when it is shorter) into head, filling the
// rest with 0x01; returns how many were read.
common::Result<std::size_t> ReadMarkBytes(Reader& src, std::array<unsigned char, 4>& head);

// Decodes src to UTF-8. encUTF8 removes a leading mark and replaces every byte that
// does not begin a valid sequence with U+FFFD; the UTF-16 and UTF-32 kinds require
// the mark of their byte order, remove it, and replace unpaired surrogates, code
// points beyond U+10FFFF and a truncated unit at the end with U+FFFD. encUnknown
// passes the bytes through. Multi-byte sequences may be split anywhere between the
// reads of src.
class DecodingReader final : public Reader {
public:
    // A kind outside the enumeration is a program fault (panic).
    DecodingReader(Reader& src, SrcEncoding kind);

    common::Result<std::size_t> Read(std::span<char> buf) override;
    std::uint64_t SizeHint() const override;
    SrcEncoding Kind() const { return kind_; }

private:
    static constexpr std::size_t kSourceBuffer = 4096;

    common::Status Fill();
    common::Status CheckMark();
    // Decode from the source buffer into out; returns bytes written.
    std::size_t DecodeUTF8(char* out, std::size_t cap);
    std::size_t DecodeUTF16(char* out, std::size_t cap);
    std::size_t DecodeUTF32(char* out, std::size_t cap);
    // Emits one encoded character; what does not fit is kept for the next call.
    void Emit(const char* bytes, std::size_t n, char* out, std::size_t cap, std::size_t& written);

    Reader& src_;
    SrcEncoding kind_;
    bool big_endian_ = false;
    bool mark_checked_ = false;
    bool eof_ = false;
    std::array<char, kSourceBuffer> buf_{};
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::array<char, 4> pending_{};
    std::size_t pending_pos_ = 0;
    std::size_t pending_len_ = 0;
    std::optional<common::Error> error_;  // a failure of the source, reported once the output is drained
};

// Wraps src in the decoding reader for kind (encUnknown: a pass-through).
std::unique_ptr<Reader> SelectReader(Reader& src, SrcEncoding kind);

// Decodes a whole buffer at once (the same rules as DecodingReader).
common::Result<std::string> DecodeAll(std::string_view data, SrcEncoding kind);

}  // namespace zevo::convert
