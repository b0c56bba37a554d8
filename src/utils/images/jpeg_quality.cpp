/*
 * Estimates the quality setting a JPEG was saved with by comparing its quantization tables with
 * the reference tables below. Both Reader factories wrap their input in a Source and call Run,
 * which rewinds, checks the start-of-image marker and hands over to Estimate. That walks the
 * segments in order, skips those that are not DQT, and lets FromDQT turn a table into a number.
 * The source position is shared state: each step must consume exactly its own bytes for the next
 * marker to be found.
 */
#include "utils/images/jpeg_quality.h"

#include <cstring>
#include <memory>
#include <vector>

namespace zevo::utils::images::jpegquality {

using common::Error;
using common::Fail;
using common::Result;
using common::Status;

// FromDQT picks a row by table id, 0 or 1, and divides entry by entry, so the rows and their
// zig-zag order must match the order in which a DQT segment stores its values.
const std::array<std::array<int, 64>, 2> deftabs = {{
    // K.1 luminance, zig-zag order
    {16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40,  //
     26, 24, 22, 22, 24, 49, 35, 37, 29, 40, 58, 51, 61, 60, 57, 51,  //
     56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87,  //
     95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99},
    // K.2 chrominance, zig-zag order
    {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99,  //
     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,  //
     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,  //
     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99},
}};

// The function-local static is built on first use, and later calls return the same object.
const Error& ErrInvalidJPEG() {
    static const Error e = Error::Sentinel("invalid JPEG header");
    return e;
}
const Error& ErrWrongTable() {
    static const Error e = Error::Sentinel("wrong size for quantization table");
    return e;
}
const Error& ErrShortSegment() {
    static const Error e = Error::Sentinel("short segment length");
    return e;
}
const Error& ErrShortDQT() {
    static const Error e = Error::Sentinel("section DQT is too short");
    return e;
}
const Error& ErrNoReference() {
    static const Error e = Error::Sentinel("quantization table has no reference table");
    return e;
}

namespace {

// What the estimate needs of its input: reads that may come up short (0 at the end),
// relative seeks and a rewind.
class Source {
public:
    virtual ~Source() = default;
    virtual Result<std::size_t> Read(unsigned char* buf, std::size_t n) = 0;
    virtual Status Skip(std::int64_t n) = 0;
    virtual Status Rewind() = 0;
};

class BytesSource final : public Source {
public:
    explicit BytesSource(std::string_view d) : d_(d) {}
    Result<std::size_t> Read(unsigned char* buf, std::size_t n) override {
        // Stopping at or past the end also keeps the subtraction below from wrapping after a Skip
        // beyond the data.
        if (n == 0 || pos_ >= d_.size()) return std::size_t{0};
        const std::size_t take = std::min(n, d_.size() - pos_);
        std::memcpy(buf, d_.data() + pos_, take);
        pos_ += take;
        return take;
    }
    // Seeking past the end is allowed; later reads then find the end.
    Status Skip(std::int64_t n) override {
        pos_ += static_cast<std::size_t>(n);
        return common::Ok();
    }
    Status Rewind() override {
        pos_ = 0;
        return common::Ok();
    }

private:
    std::string_view d_;
    std::size_t pos_ = 0;
};

class StreamSource final : public Source {
public:
    explicit StreamSource(std::istream& s) : s_(s) {}
    Result<std::size_t> Read(unsigned char* buf, std::size_t n) override {
        s_.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(n));
        const auto got = static_cast<std::size_t>(s_.gcount());
        if (s_.bad()) return Fail(Error("unable to read JPEG data"));
        // A short read sets failbit, and a later seekg would fail while it stays set.
        if (s_.fail()) s_.clear();  // the end of the data, not a failure
        return got;
    }
    Status Skip(std::int64_t n) override {
        if (!s_.seekg(static_cast<std::streamoff>(n), std::ios::cur)) return Fail(Error("unable to seek in JPEG data"));
        return common::Ok();
    }
    Status Rewind() override {
        // Error flags left by earlier use of the stream would make the seek fail, so they are
        // cleared first.
        s_.clear();
        if (!s_.seekg(0, std::ios::beg)) return Fail(Error("unable to seek in JPEG data"));
        return common::Ok();
    }

private:
    std::istream& s_;
};

// Two bytes or an error: "EOF" when none were left, "unexpected EOF" when one was.
Result<std::uint16_t> ReadU16(Source& src) {
    unsigned char b[2];
    std::size_t have = 0;
    // Read may return fewer bytes than asked, so the loop continues until both are there. The
    // first byte becomes the high one.
    while (have < 2) {
        auto got = src.Read(b + have, 2 - have);
        if (!got) return Fail(got.error());
        if (*got == 0) return Fail(Error(have == 0 ? "EOF" : "unexpected EOF"));
        have += *got;
    }
    return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

// The marker code of the next FF xx pair (xx neither FF nor 00), read pair by pair.
Result<int> NextMarker(Source& src) {
    for (;;) {
        auto pair = ReadU16(src);
        // Running out of data and a failed read both end the search with the same error.
        if (!pair) return Fail(ErrInvalidJPEG());
        const int hi = *pair >> 8, lo = *pair & 0xFF;
        if (hi == 0xFF && lo != 0xFF && lo != 0x00) return lo;
    }
}

// Quality from the DQT body, or -1 when the body holds no luminance table.
Result<int> FromDQT(const unsigned char* buf, std::size_t n) {
    static constexpr std::array<int, 64> kNoReference{};
    double sum = 0;
    bool all_ones = true;
    const std::array<int, 64>* ref = &kNoReference;
    // Each table takes 65 bytes: one whose low four bits are the table id, then 64 values.
    for (std::size_t i = 0; i < n; i += 65) {
        const int num = buf[i] & 0x0F;
        if (num == 0) ref = &deftabs[0];
        else if (num == 1) ref = &deftabs[1];
        if (n - i < 65) return Fail(ErrShortDQT());
        // kNoReference is recognised by its address. Its entries are zeros and must not reach the
        // division below. An id above 1 keeps the reference of the table before it, and fails here
        // if there was none.
        if (ref == &kNoReference) return Fail(ErrNoReference());
        for (int j = 0; j < 64; ++j) {
            const int v = buf[i + 1 + static_cast<std::size_t>(j)];
            sum += 100.0 * v / (*ref)[static_cast<std::size_t>(j)];
            if (v != 1) all_ones = false;
        }
        const double mean = sum / 64.0;
        double q;
        // A table of ones still has a mean above 0, because 1 is a few percent of its reference,
        // so the formula would fall short of 100.
        if (all_ones) q = 100;
        else if (mean <= 100) q = (200 - mean) / 2;
        else q = 5000 / mean;
        if (num == 0) return static_cast<int>(q + 0.5);
        // A chrominance (or other) table first: the next table's ratios add to its mean.
        sum = mean;
    }
    return -1;
}

Result<int> Estimate(Source& src) {
    for (int it = 0; it < maxMarkerIterations; ++it) {
        auto marker = NextMarker(src);
        if (!marker) return Fail(marker.error());
        auto length = ReadU16(src);
        if (!length) return Fail(length.error());
        // The stored length counts its own two bytes: 67 leaves a body of 65, one table, and 132
        // leaves 130, two tables.
        const int body = static_cast<int>(*length) - 2;
        if (body < 0) return Fail(ErrShortSegment());
        if (*marker != 0xDB) {
            if (auto ok = src.Skip(body); !ok) return Fail(ok.error());
            continue;
        }
        if (body % 65 != 0) return Fail(ErrWrongTable());
        std::vector<unsigned char> buf(static_cast<std::size_t>(body));
        // The read may come up short. FromDQT gets the count actually read and reports ErrShortDQT
        // when it meets a table that is cut off.
        auto got = src.Read(buf.data(), buf.size());
        if (!got) return Fail(got.error());
        auto q = FromDQT(buf.data(), *got);
        if (!q) return Fail(q.error());
        // With -1 the scan goes on, as a later DQT segment may hold the luminance table.
        if (*q >= 0) return *q;
    }
    return Fail(ErrInvalidJPEG());
}

Result<int> Run(Source& src) {
    // The scan starts at the beginning wherever the source stood, and does not restore that
    // position afterwards.
    if (auto ok = src.Rewind(); !ok) return Fail(ok.error());
    auto soi = ReadU16(src);
    if (!soi) return Fail(soi.error());
    if (*soi != 0xFFD8) return Fail(ErrInvalidJPEG());
    return Estimate(src);
}

}  // namespace

Result<Reader> Reader::New(std::istream& rs) {
    // src refers to rs only during this call; the Reader is built from the number alone.
    StreamSource src(rs);
    auto q = Run(src);
    if (!q) return Fail(q.error());
    return Reader(*q);
}

Result<Reader> Reader::NewFromBytes(std::string_view data) {
    BytesSource src(data);
    auto q = Run(src);
    if (!q) return Fail(q.error());
    return Reader(*q);
}

}  // namespace zevo::utils::images::jpegquality
