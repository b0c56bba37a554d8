/*
 * Recognises a byte order mark and converts the marked bytes to UTF-8 on demand, as a consumer
 * pulls them. Raw input collects in a fixed buffer, where Fill appends and the three decoders
 * consume from pos_ to end_. A decoder stops when its output is full or when the input ends inside
 * a character, and Read then returns or refills. The part of a character that does not fit the
 * caller's buffer waits in pending_ and goes out first on the next call. The mark is checked
 * before decoding starts, and eof_ decides whether a cut-off sequence is awaited or replaced.
 */
#include "convert/encoding.h"

#include <algorithm>
#include <cstring>

#include "common/panic.h"
#include "common/utf8.h"

namespace zevo::convert {
namespace {

// U+FFFD in UTF-8. The array also holds a terminating zero, so callers pass the length 3 and not
// sizeof.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Writes the UTF-8 form of a valid code point (no surrogates, at most U+10FFFF).
inline std::size_t EncodeRune(char32_t r, char* out) {
    if (r < 0x80) {
        out[0] = static_cast<char>(r);
        return 1;
    }
    if (r < 0x800) {
        out[0] = static_cast<char>(0xC0 | (r >> 6));
        out[1] = static_cast<char>(0x80 | (r & 0x3F));
        return 2;
    }
    if (r < 0x10000) {
        // U+20AC gives E2 82 AC: 0x20AC >> 12 is 2, the middle six bits are 0x02 and the low six
        // are 0x2C.
        out[0] = static_cast<char>(0xE0 | (r >> 12));
        out[1] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (r & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (r >> 18));
    out[1] = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (r & 0x3F));
    return 4;
}

// Length of the sequence that lead byte c announces (1 for a byte that cannot lead).
inline std::size_t SequenceLength(unsigned char c) {
    // C0, C1 and F5 upwards count as 1, so DecodeUTF8 replaces them at once instead of waiting for
    // bytes that could not make them valid.
    if (c >= 0xC2 && c < 0xE0) return 2;
    if (c >= 0xE0 && c < 0xF0) return 3;
    if (c >= 0xF0 && c < 0xF5) return 4;
    return 1;
}

// Bytes at the start of s[0, lim) that form complete, valid UTF-8 sequences.
std::size_t ValidPrefix(const unsigned char* s, std::size_t lim) {
    std::size_t i = 0;
    while (i < lim) {
        unsigned char c = s[i];
        if (c < 0x80) {
            // Runs of ASCII go eight bytes at a time.
            ++i;
            // The mask tests the top bit of eight bytes at once, so byte order does not matter,
            // and memcpy permits an unaligned address. A block with a non-ASCII byte falls back to
            // the outer loop.
            while (i + 8 <= lim) {
                std::uint64_t v;
                std::memcpy(&v, s + i, 8);
                if ((v & 0x8080808080808080ull) != 0) break;
                i += 8;
            }
            continue;
        }
        // 80 to BF are continuation bytes, and C0 and C1 could only start overlong forms.
        if (c < 0xC2) break;
        if (c < 0xE0) {
            if (i + 2 > lim || (s[i + 1] & 0xC0) != 0x80) break;
            i += 2;
            continue;
        }
        if (c < 0xF0) {
            if (i + 3 > lim) break;
            unsigned char b1 = s[i + 1];
            // After E0, a second byte below A0 would be an overlong form; after ED, one above 9F
            // would encode a surrogate.
            if ((b1 & 0xC0) != 0x80 || (c == 0xE0 && b1 < 0xA0) || (c == 0xED && b1 > 0x9F) ||
                (s[i + 2] & 0xC0) != 0x80)
                break;
            i += 3;
            continue;
        }
        if (c < 0xF5) {
            if (i + 4 > lim) break;
            unsigned char b1 = s[i + 1];
            // After F0, a second byte below 90 would be an overlong form; after F4, one above 8F
            // would pass U+10FFFF.
            if ((b1 & 0xC0) != 0x80 || (c == 0xF0 && b1 < 0x90) || (c == 0xF4 && b1 > 0x8F) ||
                (s[i + 2] & 0xC0) != 0x80 || (s[i + 3] & 0xC0) != 0x80)
                break;
            i += 4;
            continue;
        }
        break;
    }
    return i;
}

inline std::uint32_t Load16(const unsigned char* p, bool be) {
    return be ? (std::uint32_t(p[0]) << 8 | p[1]) : (std::uint32_t(p[1]) << 8 | p[0]);
}

// The casts come before the shifts because a byte of 0x80 or more shifted left by 24 does not fit
// a signed int.
inline std::uint32_t Load32(const unsigned char* p, bool be) {
    return be ? (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3])
              : (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]);
}

// Reader that hands the source through unchanged.
class PassThrough final : public Reader {
public:
    explicit PassThrough(Reader& src) : src_(src) {}
    common::Result<std::size_t> Read(std::span<char> buf) override { return src_.Read(buf); }
    std::uint64_t SizeHint() const override { return src_.SizeHint(); }

private:
    // Not owned: the source must outlive this reader.
    Reader& src_;
};

}  // namespace

SrcEncoding DetectUTF(std::span<const unsigned char, 4> b) {
    if (b[0] == 0x00 && b[1] == 0x00 && b[2] == 0xFE && b[3] == 0xFF) return encUTF32BigEndian;
    // Tested before UTF-16 because FF FE 00 00 also begins with the UTF-16 little-endian mark FF
    // FE.
    if (b[0] == 0xFF && b[1] == 0xFE && b[2] == 0x00 && b[3] == 0x00) return encUTF32LittleEndian;
    if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return encUTF8;
    if (b[0] == 0xFE && b[1] == 0xFF) return encUTF16BigEndian;
    if (b[0] == 0xFF && b[1] == 0xFE) return encUTF16LittleEndian;
    return encUnknown;
}

common::Result<std::size_t> ReadMarkBytes(Reader& src, std::array<unsigned char, 4>& head) {
    // Filled before the read, so a source holding just FF FE yields FF FE 01 01 and is taken for
    // UTF-16; zeros there would make it look like UTF-32.
    head.fill(0x01);
    return ReadFull(src, std::span<char>(reinterpret_cast<char*>(head.data()), head.size()));
}

DecodingReader::DecodingReader(Reader& src, SrcEncoding kind) : src_(src), kind_(kind) {
    if (kind < encUnknown || kind > encUTF32LittleEndian) common::ThrowPanic("unsupported encoding - should never happen");
    big_endian_ = kind == encUTF16BigEndian || kind == encUTF32BigEndian;
}

// Counts input bytes, including those buffered but not yet decoded. The output can be longer:
// U+4E00 takes two bytes in UTF-16 and three in UTF-8.
std::uint64_t DecodingReader::SizeHint() const { return src_.SizeHint() + (end_ - pos_); }

common::Status DecodingReader::Fill() {
    // Moves the undecoded rest to the front, so a split sequence becomes contiguous with its
    // continuation. The ranges can overlap, hence memmove.
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    // The free space must not be empty, or the resulting 0 would pass for the end of the source.
    // Read calls this when a decoder has run short of input, which leaves at most three bytes.
    auto got = src_.Read(std::span<char>(buf_.data() + end_, buf_.size() - end_));
    if (!got) return common::Fail(got.error());
    if (*got == 0) eof_ = true;
    end_ += *got;
    return common::Ok();
}

common::Status DecodingReader::CheckMark() {
    std::string_view mark;
    switch (kind_) {
        case encUTF8: mark = "\xEF\xBB\xBF"; break;
        case encUTF16BigEndian: mark = "\xFE\xFF"; break;
        case encUTF16LittleEndian: mark = "\xFF\xFE"; break;
        // The explicit length is needed because the mark contains zero bytes, at which a plain
        // literal would end.
        case encUTF32BigEndian: mark = std::string_view("\x00\x00\xFE\xFF", 4); break;
        case encUTF32LittleEndian: mark = std::string_view("\xFF\xFE\x00\x00", 4); break;
        default: return common::Ok();
    }
    // A source may deliver a single byte per read, so this repeats until the mark's length is
    // there or the input ends.
    while (end_ - pos_ < mark.size() && !eof_)
        if (auto st = Fill(); !st) return st;
    std::string_view have(buf_.data() + pos_, std::min(end_ - pos_, mark.size()));
    if (have == mark) {
        pos_ += mark.size();
    } else if (kind_ != encUTF8) {
        return common::Fail(common::Error("missing byte order mark"));
    }
    // Set only on success, so a missing mark is reported again by later calls.
    mark_checked_ = true;
    return common::Ok();
}

// Callers have at least one byte of room, so at most three bytes are kept. With one byte left,
// U+FFFD writes EF and keeps BF BD. That fills the output, so pending_ is drained before another
// character can overwrite it.
void DecodingReader::Emit(const char* bytes, std::size_t n, char* out, std::size_t cap, std::size_t& written) {
    std::size_t fit = std::min(n, cap - written);
    std::memcpy(out + written, bytes, fit);
    written += fit;
    if (fit < n) {
        std::memcpy(pending_.data(), bytes + fit, n - fit);
        pending_pos_ = 0;
        pending_len_ = n - fit;
    }
}

std::size_t DecodingReader::DecodeUTF8(char* out, std::size_t cap) {
    const auto* base = reinterpret_cast<const unsigned char*>(buf_.data());
    const unsigned char* s = base + pos_;
    const unsigned char* e = base + end_;
    std::size_t w = 0;
    while (s < e && w < cap) {
        std::size_t lim = std::min<std::size_t>(cap - w, static_cast<std::size_t>(e - s));
        // Zero means that the character at s is invalid, cut off by the input, or too long for the
        // remaining output; the steps below tell these apart.
        if (std::size_t k = ValidPrefix(s, lim)) {
            std::memcpy(out + w, s, k);
            w += k;
            s += k;
            continue;
        }
        const auto avail = static_cast<std::size_t>(e - s);
        if (SequenceLength(*s) > avail && !eof_) break;  // the rest of the sequence is still to come
        std::size_t size = 0;
        char32_t r = common::utf8::Decode(std::string_view(reinterpret_cast<const char*>(s), avail), 0, size);
        // A genuine U+FFFD in the source occupies three bytes, so the size of 1 is what marks a
        // failed decode. Skipping one byte lets decoding resume at the next: E2 41 becomes U+FFFD
        // and then A.
        if (r == common::utf8::kRuneError && size == 1) {
            Emit(kReplacement, 3, out, cap, w);
            s += 1;
        } else {
            // A valid sequence that did not fit in what is left of out.
            Emit(reinterpret_cast<const char*>(s), size, out, cap, w);
            s += size;
        }
    }
    pos_ = static_cast<std::size_t>(s - base);
    return w;
}

std::size_t DecodingReader::DecodeUTF16(char* out, std::size_t cap) {
    const auto* base = reinterpret_cast<const unsigned char*>(buf_.data());
    const unsigned char* s = base + pos_;
    const unsigned char* e = base + end_;
    const bool be = big_endian_;
    std::size_t w = 0;
    char tmp[4];
    while (e - s >= 2 && w < cap) {
        std::uint32_t u = Load16(s, be);
        if (u < 0x80) {
            out[w++] = static_cast<char>(u);
            s += 2;
            continue;
        }
        char32_t r;
        std::size_t used = 2;
        if (u < 0xD800 || u >= 0xE000) {
            r = u;
        } else if (u < 0xDC00) {
            if (e - s < 4) {
                // The low half may still arrive, so the high half stays in the buffer until the
                // next Fill; at the end of input it is unpaired.
                if (!eof_) break;
                r = common::utf8::kRuneError;
            } else if (std::uint32_t u2 = Load16(s + 2, be); u2 >= 0xDC00 && u2 < 0xE000) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                r = 0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00);
                used = 4;
            } else {
                // used stays 2, so the unit after the lone high surrogate is decoded on its own.
                r = common::utf8::kRuneError;
            }
        } else {
            r = common::utf8::kRuneError;
        }
        s += used;
        // EncodeRune checks no bounds and may write four bytes, so with less room the character
        // goes through tmp and Emit.
        if (cap - w >= 4) {
            w += EncodeRune(r, out + w);
        } else {
            Emit(tmp, EncodeRune(r, tmp), out, cap, w);
        }
    }
    if (eof_ && e - s == 1 && w < cap) {
        Emit(kReplacement, 3, out, cap, w);
        s += 1;
    }
    pos_ = static_cast<std::size_t>(s - base);
    return w;
}

std::size_t DecodingReader::DecodeUTF32(char* out, std::size_t cap) {
    const auto* base = reinterpret_cast<const unsigned char*>(buf_.data());
    const unsigned char* s = base + pos_;
    const unsigned char* e = base + end_;
    const bool be = big_endian_;
    std::size_t w = 0;
    char tmp[4];
    while (e - s >= 4 && w < cap) {
        std::uint32_t u = Load32(s, be);
        s += 4;
        if (u < 0x80) {
            out[w++] = static_cast<char>(u);
            continue;
        }
        char32_t r = (u > 0x10FFFF || (u >= 0xD800 && u < 0xE000)) ? common::utf8::kRuneError : u;
        if (cap - w >= 4) {
            w += EncodeRune(r, out + w);
        } else {
            Emit(tmp, EncodeRune(r, tmp), out, cap, w);
        }
    }
    // One to three leftover bytes become a single U+FFFD, unlike UTF-8, where it is one per bad
    // byte.
    if (eof_ && s < e && e - s < 4 && w < cap) {
        Emit(kReplacement, 3, out, cap, w);
        s = e;
    }
    pos_ = static_cast<std::size_t>(s - base);
    return w;
}

common::Result<std::size_t> DecodingReader::Read(std::span<char> buf) {
    if (kind_ == encUnknown) return src_.Read(buf);
    // A stored failure is final: later calls return it without reading the source again.
    if (error_ && pending_pos_ == pending_len_) return common::Fail(*error_);
    char* out = buf.data();
    const std::size_t cap = buf.size();
    std::size_t w = 0;
    while (pending_pos_ < pending_len_ && w < cap) out[w++] = pending_[pending_pos_++];
    if (!mark_checked_) {
        if (auto st = CheckMark(); !st) return common::Fail(st.error());
    }
    while (w < cap) {
        if (pos_ == end_) {
            if (eof_) break;
            if (auto st = Fill(); !st) {
                error_ = st.error();
                break;
            }
            continue;
        }
        std::size_t n = 0;
        switch (kind_) {
            case encUTF8: n = DecodeUTF8(out + w, cap - w); break;
            case encUTF16BigEndian:
            case encUTF16LittleEndian: n = DecodeUTF16(out + w, cap - w); break;
            default: n = DecodeUTF32(out + w, cap - w); break;
        }
        w += n;
        if (w == cap || pending_pos_ < pending_len_) break;
        if (eof_) {
            if (pos_ == end_) break;
            continue;
        }
        // The decoder had room left, so it ran out of complete characters. Either more input
        // arrives, or eof_ is set and the next pass replaces the incomplete rest.
        if (auto st = Fill(); !st) {
            error_ = st.error();
            break;
        }
    }
    // What was decoded before a failure of the source is delivered first; the
    // failure comes with the next call.
    if (w == 0 && error_) return common::Fail(*error_);
    // Zero means the end of the input, or that buf was empty.
    return w;
}

// The returned reader keeps a reference to src, which must outlive it.
std::unique_ptr<Reader> SelectReader(Reader& src, SrcEncoding kind) {
    if (kind == encUnknown) return std::make_unique<PassThrough>(src);
    return std::make_unique<DecodingReader>(src, kind);
}

common::Result<std::string> DecodeAll(std::string_view data, SrcEncoding kind) {
    // Declared before r, which refers to it and is therefore destroyed first.
    MemoryReader mem(data);
    auto r = SelectReader(mem, kind);
    return ReadAll(*r);
}

}  // namespace zevo::convert
