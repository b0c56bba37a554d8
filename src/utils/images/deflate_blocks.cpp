// A walk over the blocks of a deflate stream (RFC 1951) that decodes every code but
// keeps no output: it counts the bytes the stream would give and checks each
// distance against that count, so that the place of the final block is known for a
// stream it has proved whole. Codes are found through a table of their first bits,
// longer ones bit by bit in canonical order.
#include "utils/images/deflate_blocks.h"

#include <array>
#include <cstring>

namespace zevo::utils::images::detail {

namespace {

// Reads bits least significant first, eight bytes at a time where it can. The bits
// above `count_` are either zero or the stream's next bits, so reading the same bytes
// again into them changes nothing.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t n) : data_(data), n_(n) {}

    void Refill() {
        if (pos_ + 8 <= n_) {
            std::uint64_t w = 0;
            for (int i = 7; i >= 0; --i) w = w << 8 | data_[pos_ + static_cast<std::size_t>(i)];
            buf_ |= w << count_;
            const int take = (63 - count_) >> 3;
            pos_ += static_cast<std::size_t>(take);
            count_ += take * 8;
            return;
        }
        // Past the end the stream reads as zeros; Position tells the caller.
        while (count_ <= 56) {
            buf_ |= std::uint64_t{pos_ < n_ ? data_[pos_] : std::uint8_t{0}} << count_;
            ++pos_;
            count_ += 8;
        }
    }

    std::uint32_t Peek(int k) {
        if (count_ < k) Refill();
        return static_cast<std::uint32_t>(buf_ & ((std::uint64_t{1} << k) - 1));
    }
    void Drop(int k) {
        buf_ >>= k;
        count_ -= k;
    }
    std::uint32_t Bits(int k) {
        const std::uint32_t v = Peek(k);
        Drop(k);
        return v;
    }
    // The bits read so far.
    std::uint64_t Position() const { return std::uint64_t{pos_} * 8 - static_cast<std::uint64_t>(count_); }
    // Moves to a byte offset (after a stored block's data).
    void Seek(std::uint64_t byte) {
        pos_ = static_cast<std::size_t>(byte);
        buf_ = 0;
        count_ = 0;
    }

private:
    const std::uint8_t* data_;
    std::size_t n_;
    std::size_t pos_ = 0;
    std::uint64_t buf_ = 0;
    int count_ = 0;
};

constexpr int kTableBits = 10;
constexpr int kMaxBits = 15;

class Huffman {
public:
    // False for lengths that over-subscribe the code, or leave it incomplete other
    // than as a single one-bit code (which a lone distance code may be); an empty
    // code is allowed.
    bool Build(const std::uint8_t* lengths, int n) {
        count_.fill(0);
        for (int s = 0; s < n; ++s) ++count_[lengths[s]];
        count_[0] = 0;
        int left = 1, longest = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            left = (left << 1) - count_[static_cast<std::size_t>(len)];
            if (left < 0) return false;
            if (count_[static_cast<std::size_t>(len)]) longest = len;
        }
        if (left > 0 && longest > 1) return false;
        std::array<std::uint16_t, kMaxBits + 2> offset{};
        for (int len = 1; len <= kMaxBits; ++len)
            offset[static_cast<std::size_t>(len) + 1] = offset[static_cast<std::size_t>(len)] + count_[static_cast<std::size_t>(len)];
        for (int s = 0; s < n; ++s)
            if (lengths[s]) symbol_[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
        table_.fill(0);
        // Canonical codes in order of length, then symbol; each short one fills every
        // table entry whose low bits are its bits reversed.
        unsigned code = 0, index = 0;
        for (int len = 1; len <= kTableBits; ++len, code <<= 1)
            for (unsigned k = 0; k < count_[static_cast<std::size_t>(len)]; ++k, ++code, ++index) {
                unsigned reversed = 0;
                for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
                const auto entry = static_cast<std::uint16_t>(symbol_[index] << 4 | len);
                for (unsigned fill = reversed; fill < (1u << kTableBits); fill += 1u << len) table_[fill] = entry;
            }
        return true;
    }

    // The next symbol, or -1 for bits that are no code.
    int Decode(BitReader& br) const {
        const std::uint16_t e = table_[br.Peek(kMaxBits) & ((1u << kTableBits) - 1)];
        if (e) {
            br.Drop(e & 15);
            return e >> 4;
        }
        // Longer codes, one bit at a time.
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            code |= static_cast<int>(br.Bits(1));
            const int count = count_[static_cast<std::size_t>(len)];
            if (code - count < first) return symbol_[static_cast<std::size_t>(index + (code - first))];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    std::array<std::uint16_t, kMaxBits + 1> count_{};
    std::array<std::uint16_t, 288> symbol_{};  // enough for every alphabet
    std::array<std::uint16_t, 1u << kTableBits> table_{};
};

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                         193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The code lengths of a dynamic block's header into lit (and dist); false when broken.
bool ReadDynamicHeader(BitReader& br, Huffman& lit, Huffman& dist) {
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int nlit = static_cast<int>(br.Bits(5)) + 257, ndist = static_cast<int>(br.Bits(5)) + 1;
    const int ncode = static_cast<int>(br.Bits(4)) + 4;
    if (nlit > 286 || ndist > 30) return false;
    std::uint8_t lengths[286 + 30] = {};
    for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<std::uint8_t>(br.Bits(3));
    Huffman code_lengths;
    if (!code_lengths.Build(lengths, 19)) return false;
    std::memset(lengths, 0, sizeof lengths);
    for (int i = 0; i < nlit + ndist;) {
        const int sym = code_lengths.Decode(br);
        if (sym < 0) return false;
        if (sym < 16) {
            lengths[i++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        std::uint8_t value = 0;
        int repeat = 0;
        if (sym == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + static_cast<int>(br.Bits(2));
        } else if (sym == 17) {
            repeat = 3 + static_cast<int>(br.Bits(3));
        } else {
            repeat = 11 + static_cast<int>(br.Bits(7));
        }
        if (i + repeat > nlit + ndist) return false;
        while (repeat--) lengths[i++] = value;
    }
    if (lengths[256] == 0) return false;  // no end-of-block code
    return lit.Build(lengths, nlit) && dist.Build(lengths + nlit, ndist);
}

void FixedCodes(Huffman& lit, Huffman& dist) {
    std::uint8_t lengths[288];
    for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    lit.Build(lengths, 288);
    // All 32 five-bit codes, of which 30 and 31 are refused where they occur.
    std::uint8_t d[32];
    std::memset(d, 5, sizeof d);
    dist.Build(d, 32);
}

}  // namespace

std::optional<FinalBlock> FindFinalDeflateBlock(const std::uint8_t* data, std::size_t n, std::size_t size) {
    if (n == 0) return std::nullopt;
    BitReader br(data, n);
    const std::uint64_t total_bits = std::uint64_t{n} * 8;
    std::uint64_t produced = 0;
    Huffman lit, dist;
    for (;;) {
        const std::uint64_t header = br.Position();
        const bool final = br.Bits(1) != 0;
        const std::uint32_t type = br.Bits(2);
        if (type == 0) {
            br.Drop(static_cast<int>((8 - br.Position() % 8) % 8));
            const std::uint32_t len = br.Bits(16), nlen = br.Bits(16);
            if ((len ^ 0xFFFFu) != nlen) return std::nullopt;
            const std::uint64_t next = br.Position() / 8 + len;
            if (next > n) return std::nullopt;
            br.Seek(next);
            produced += len;
        } else if (type == 3) {
            return std::nullopt;
        } else {
            if (type == 1) FixedCodes(lit, dist);
            else if (!ReadDynamicHeader(br, lit, dist)) return std::nullopt;
            for (;;) {
                const int sym = lit.Decode(br);
                if (sym < 0 || sym > 285) return std::nullopt;
                if (sym < 256) {
                    ++produced;
                } else if (sym == 256) {
                    break;
                } else {
                    const int l = sym - 257;
                    const std::uint32_t len = kLengthBase[l] + br.Bits(kLengthExtra[l]);
                    const int ds = dist.Decode(br);
                    if (ds < 0 || ds >= 30) return std::nullopt;
                    const std::uint32_t d = kDistBase[ds] + br.Bits(kDistExtra[ds]);
                    if (d > produced) return std::nullopt;
                    produced += len;
                }
                if (produced > size) return std::nullopt;
            }
        }
        if (br.Position() > total_bits || produced > size) return std::nullopt;
        if (final) {
            const std::uint64_t end = br.Position();
            if (produced != size || end <= total_bits - 8) return std::nullopt;
            return FinalBlock{header, end};
        }
    }
}

}  // namespace zevo::utils::images::detail
