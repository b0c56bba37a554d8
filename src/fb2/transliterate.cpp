/*
 * Turns text into ASCII with a character table built into the program, either as one slug or word
 * by word. AppendSlug does the work for both: it feeds ASCII runs and looked-up text through
 * PutAscii, which lower-cases and merges hyphens. Transliterate splits at white space and has
 * AppendWord put the capitals back on each word's slug. The table is shared and checked in full on
 * first use; later lookups rely on that check and do no bounds tests on the entries they read.
 */
#include "fb2/transliterate.h"

#include <unicode/uchar.h>

#include <array>
#include <cstdint>
#include <string>

#include "common/embed.h"
#include "common/panic.h"
#include "common/strings.h"
#include "common/utf8.h"

namespace zevo::embed {
std::span<const EmbeddedFile> fb2_unidecode();
}

namespace zevo::fb2 {

namespace {

namespace utf8 = common::utf8;

// The built-in character table (data/unidecode.bin, made by
// scripts/convert-unidecode.py): a header, a map from the high byte of a code point
// to its block, 256 packed entries per block ((pool offset << 8) | length) and the
// string pool. It is read in place; nothing is copied or allocated.
constexpr std::string_view kMagic = "ZUNIDEC1";
// Eight bytes of magic, then the block count at offset 8 and the pool size at offset 12, both
// little-endian.
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kBlockMapSize = 256;
// Marks a high byte without a block. The constructor demands fewer than 255 blocks, so a real
// block index cannot equal it.
constexpr unsigned char kNoBlock = 0xFF;

// Built byte by byte, so p needs no alignment and the byte order of the machine does not matter.
inline std::uint32_t LoadLE32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Holds pointers into the embedded data and owns nothing. The constructor proves each offset once,
// which is what lets Lookup go without checks.
class RuneTable {
public:
    RuneTable() {
        const auto* file = embed::Find(embed::fb2_unidecode(), "unidecode.bin");
        if (file == nullptr) common::ThrowPanic("transliteration table is not built in");
        std::string_view d = file->data;
        auto bad = [](const char* what) { common::ThrowPanic(std::string("transliteration table: ") + what); };
        // The size is tested before the count and pool size are read from the header.
        if (d.size() < kHeaderSize + kBlockMapSize || d.substr(0, kMagic.size()) != kMagic) bad("bad header");
        const auto* p = reinterpret_cast<const unsigned char*>(d.data());
        const std::uint32_t blocks = LoadLE32(p + 8);
        const std::uint32_t pool_size = LoadLE32(p + 12);
        const std::size_t entries_size = std::size_t(blocks) * 256 * 4;
        // The parts must fill the data exactly: 2 blocks and a 100-byte pool need 16 + 256 + 2048
        // + 100 = 2420 bytes.
        if (blocks >= kNoBlock || d.size() != kHeaderSize + kBlockMapSize + entries_size + pool_size)
            bad("bad size");
        map_ = p + kHeaderSize;
        entries_ = map_ + kBlockMapSize;
        pool_ = reinterpret_cast<const char*>(entries_ + entries_size);
        for (std::size_t i = 0; i < kBlockMapSize; ++i)
            if (map_[i] != kNoBlock && map_[i] >= blocks) bad("bad block index");
        for (std::size_t i = 0; i < std::size_t(blocks) * 256; ++i) {
            const std::uint32_t e = LoadLE32(entries_ + 4 * i);
            const std::uint32_t off = e >> 8, len = e & 0xFF;
            // The sum cannot wrap: the offset has 24 bits and the length 8.
            if (off + len > pool_size) bad("entry outside the pool");
            // TransliterateRune returns pool text unchanged, so its promise of ASCII rests on this
            // loop.
            for (std::uint32_t k = 0; k < len; ++k)
                if (static_cast<unsigned char>(pool_[off + k]) >= 0x80) bad("text is not ASCII");
        }
    }

    // The text of a code point that is not ASCII.
    std::string_view Lookup(char32_t r) const {
        // The map has 256 slots, one for each high byte; a larger code point would index past its
        // end.
        if (r > 0xFFFF) return {};
        const unsigned char block = map_[r >> 8];
        if (block == kNoBlock) return {};
        // For U+0416 in block 3 the entry is 3 * 256 + 22 = 790, at byte 3160. An entry of 0x0A02
        // means offset 10, length 2.
        const std::uint32_t e = LoadLE32(entries_ + (std::size_t(block) * 256 + (r & 0xFF)) * 4);
        return {pool_ + (e >> 8), e & 0xFF};
    }

private:
    const unsigned char* map_ = nullptr;
    const unsigned char* entries_ = nullptr;
    const char* pool_ = nullptr;
};

const RuneTable& Table() {
    // Built on the first call, once even when threads race. If the constructor throws, the next
    // call tries again.
    static const RuneTable table;
    return table;
}

inline bool IsSlugChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Appends ASCII text, lower-cased, with every other character turned into "-"
// and no "-" directly after another.
inline void PutAscii(std::string& out, std::size_t start, std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (!IsSlugChar(c)) c = '-';
        // Looking at out.back() merges hyphens across separate calls too, and start keeps text
        // that was there before the slug out of the test. "a -- b" becomes "a-b"; underscores are
        // not merged.
        if (c == '-' && out.size() > start && out.back() == '-') continue;
        out += static_cast<char>(c);
    }
}

inline bool IsUpperLetter(char32_t r) {
    if (r < 0x80) return r >= 'A' && r <= 'Z';
    return u_isupper(static_cast<UChar32>(r));
}

inline bool IsLetter(char32_t r) {
    if (r < 0x80) return (r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z');
    return u_isalpha(static_cast<UChar32>(r));
}

inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Appends the transliteration of one word (no white space in it).
void AppendWord(std::string& out, std::string_view word) {
    // Case is read from the original word because the slug is lower-cased. Digits and punctuation
    // do not count, so "U2" is all capitals, while a letter of a script without case makes the
    // word not so.
    bool has_letter = false, all_upper = true;
    std::size_t size = 0;
    for (std::size_t i = 0; i < word.size(); i += size) {
        const char32_t r = utf8::Decode(word, i, size);
        if (IsLetter(r)) {
            has_letter = true;
            if (!IsUpperLetter(r)) {
                all_upper = false;
                break;
            }
        }
    }
    // Needs a word that is not empty; Transliterate passes no other.
    const bool first_upper = IsUpperLetter(utf8::Decode(word, 0, size));

    const std::size_t start = out.size();
    AppendSlug(out, word);
    // Nothing was left of the word, as with a lone dash, so it stays as written and the result may
    // hold non-ASCII text.
    if (out.size() == start) {
        out += word;
    } else if (has_letter && all_upper) {
        // A letter the table spells with several characters gets all of them raised here, but only
        // the first in the branch below.
        for (std::size_t i = start; i < out.size(); ++i) out[i] = AsciiUpper(out[i]);
    } else if (first_upper) {
        out[start] = AsciiUpper(out[start]);
    }
}

}  // namespace

std::string_view TransliterateRune(char32_t r) {
    if (r < 0x80) {
        // The returned view needs storage that outlives the call, hence a static array.
        static constexpr auto kAscii = [] {
            std::array<char, 128> a{};
            for (int i = 0; i < 128; ++i) a[i] = static_cast<char>(i);
            return a;
        }();
        return {&kAscii[r], 1};
    }
    return Table().Lookup(r);
}

void AppendSlug(std::string& out, std::string_view text) {
    text = common::TrimSpace(text);
    const RuneTable& table = Table();
    const std::size_t start = out.size();
    std::size_t i = 0, size = 0;
    while (i < text.size()) {
        // Runs of ASCII go straight through.
        std::size_t j = i;
        // The four excluded characters are ASCII but have rules of their own, so they end the run
        // and reach the switch. "Tom & Jerry" passes as "Tom ", "&", " Jerry" and gives
        // "tom-and-jerry".
        while (j < text.size() && static_cast<unsigned char>(text[j]) < 0x80 && text[j] != '"' && text[j] != '\'' &&
               text[j] != '&' && text[j] != '@')
            ++j;
        if (j > i) {
            PutAscii(out, start, text.substr(i, j - i));
            i = j;
            if (i == text.size()) break;
        }
        const char32_t r = utf8::Decode(text, i, size);
        i += size;
        switch (r) {
            case U'"': case U'\'': case U'\u2019':
                break;
            case U'\u2012': case U'\u2013': case U'\u2014': case U'\u2015':
                PutAscii(out, start, "-");
                break;
            case U'&':
                PutAscii(out, start, "and");
                break;
            case U'@':
                PutAscii(out, start, "at");
                break;
            default:
                // A character without an entry gives empty text and so vanishes without leaving a
                // hyphen.
                PutAscii(out, start, table.Lookup(r));
        }
    }
    // Trim "-" and "_" at both ends.
    std::size_t e = out.size();
    while (e > start && (out[e - 1] == '-' || out[e - 1] == '_')) --e;
    // Cut at the end first: a slug of nothing but hyphens is then already empty, and the loop
    // below stops at once.
    out.resize(e);
    std::size_t b = start;
    while (b < out.size() && (out[b] == '-' || out[b] == '_')) ++b;
    out.erase(start, b - start);
}

std::string MakeSlug(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendSlug(out, text);
    return out;
}

std::string Transliterate(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0, size = 0;
    while (i < text.size()) {
        while (i < text.size() && common::IsSpace(utf8::Decode(text, i, size))) i += size;
        const std::size_t b = i;
        while (i < text.size() && !common::IsSpace(utf8::Decode(text, i, size))) i += size;
        // Reached after trailing white space; stopping here avoids a final space and an empty
        // word.
        if (i == b) break;
        // AppendWord adds at least one character for each word, so a non-empty out means this is
        // not the first word.
        if (!out.empty()) out += ' ';
        AppendWord(out, text.substr(b, i - b));
    }
    return out;
}

}  // namespace zevo::fb2
