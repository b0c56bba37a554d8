// Content sniffing: the signature table is walked in order and the first match wins.
#include <cstdint>

#include "utils/mime/mime.h"

namespace zevo::utils::mime {
namespace {

// Guesses a MIME type from the opening bytes of some data. Sniff shortens the data, makes a second
// view without the leading white space and offers both to Matches for one table entry after
// another; the entry's kind picks the comparison. When no entry fits, a scan for binary control
// bytes decides between plain text and an octet stream. Nothing is kept between calls.
constexpr std::size_t kSniffLen = 512;

using namespace std::string_view_literals;

bool IsWS(unsigned char b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }

// A byte that ends a tag name: space or ">".
bool IsTT(unsigned char b) { return b == ' ' || b == '>'; }

// Tab, LF, FF, CR and ESC (0x1B) fall in the gaps and pass as text. So do bytes from 0x7F up,
// which are not checked for being valid UTF-8.
bool IsBinaryByte(unsigned char b) {
    return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

enum class Kind : std::uint8_t { Html, Masked, Exact, Mp4 };

struct Signature {
    Kind kind;
    std::string_view pat;
    std::string_view mask;  // Masked only: same length as pat
    bool skip_ws;           // Masked only: match after the leading white space
    std::string_view type;
};

constexpr std::string_view kHtml = "text/html; charset=utf-8";

// Letters in pat must be upper case, because MatchHtml folds the data and not the pattern.
constexpr Signature Html(std::string_view pat) { return {Kind::Html, pat, {}, true, kHtml}; }
constexpr Signature Exact(std::string_view pat, std::string_view type) { return {Kind::Exact, pat, {}, false, type}; }
// The mask comes before the pattern here, the reverse of the field order. Where a mask byte is
// zero the pattern byte must be zero too, or the entry can never match.
constexpr Signature Masked(std::string_view mask, std::string_view pat, std::string_view type, bool skip_ws = false) {
    return {Kind::Masked, pat, mask, skip_ws, type};
}

// The sv suffix keeps embedded zero bytes, which a conversion from a plain literal would take as
// the end. "\x00" "asm" is split because the hex escape would otherwise swallow the letter a as
// another digit. Order matters: data with "LP" at offset 34 is taken for EOT even if it begins
// with the TTF bytes.
constexpr Signature kSignatures[] = {
    Html("<!DOCTYPE HTML"),
    Html("<HTML"),
    Html("<HEAD"),
    Html("<SCRIPT"),
    Html("<IFRAME"),
    Html("<H1"),
    Html("<DIV"),
    Html("<FONT"),
    Html("<TABLE"),
    Html("<A"),
    Html("<STYLE"),
    Html("<TITLE"),
    Html("<B"),
    Html("<BODY"),
    Html("<BR"),
    Html("<P"),
    Html("<!--"),
    Masked("\xFF\xFF\xFF\xFF\xFF"sv, "<?xml"sv, "text/xml; charset=utf-8", true),
    Exact("%PDF-"sv, "application/pdf"),
    Exact("%!PS-Adobe-"sv, "application/postscript"),

    // Byte-order marks of text.
    Masked("\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, "text/plain; charset=utf-16be"),
    Masked("\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, "text/plain; charset=utf-16le"),
    Masked("\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, "text/plain; charset=utf-8"),

    // Images.
    Exact("\x00\x00\x01\x00"sv, "image/x-icon"),
    Exact("\x00\x00\x02\x00"sv, "image/x-icon"),
    Exact("BM"sv, "image/bmp"),
    Exact("GIF87a"sv, "image/gif"),
    Exact("GIF89a"sv, "image/gif"),
    Masked("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv, "image/webp"),
    Exact("\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"),
    Exact("\xFF\xD8\xFF"sv, "image/jpeg"),

    // Audio and video, in the order the matching rules give.
    Masked("\xFF\xFF\xFF\xFF"sv, ".snd"sv, "audio/basic"),
    Masked("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "FORM\x00\x00\x00\x00" "AIFF"sv, "audio/aiff"),
    Masked("\xFF\xFF\xFF"sv, "ID3"sv, "audio/mpeg"),
    Masked("\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, "application/ogg"),
    Masked("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, "audio/midi"),
    Masked("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00" "AVI "sv, "video/avi"),
    Masked("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv, "audio/wave"),
    {Kind::Mp4, {}, {}, false, "video/mp4"},
    Exact("\x1A\x45\xDF\xA3"sv, "video/webm"),

    // Fonts: EOT carries "LP" after 34 bytes of header.
    Masked("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
           "application/vnd.ms-fontobject"),
    Exact("\x00\x01\x00\x00"sv, "font/ttf"),
    Exact("OTTO"sv, "font/otf"),
    Exact("ttcf"sv, "font/collection"),
    Exact("wOFF"sv, "font/woff"),
    Exact("wOF2"sv, "font/woff2"),

    // Archives. RAR follows RAR Labs' own signatures (1.5 to 4.0, and 5).
    Exact("\x1F\x8B\x08"sv, "application/x-gzip"),
    Exact("PK\x03\x04"sv, "application/zip"),
    Exact("Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"),
    Exact("Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"),

    Exact("\x00" "asm"sv, "application/wasm"),
};

// One byte more than the pattern is required, since the tag name has to end there. "<br>" fails
// the "<B" entry at the r and goes on to match "<BR".
bool MatchHtml(std::string_view pat, std::string_view data) {
    if (data.size() < pat.size() + 1) return false;
    for (std::size_t i = 0; i < pat.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(pat[i]);
        unsigned char d = static_cast<unsigned char>(data[i]);
        // Clearing bit 0x20 turns 'h' (0x68) into 'H' (0x48). It is done only under a pattern
        // letter, because it would also change punctuation: '<' (0x3C) would become 0x1C.
        if (b >= 'A' && b <= 'Z') d &= 0xDF;
        if (b != d) return false;
    }
    return IsTT(static_cast<unsigned char>(data[pat.size()]));
}

bool MatchMasked(const Signature& s, std::string_view data) {
    if (data.size() < s.pat.size()) return false;
    for (std::size_t i = 0; i < s.pat.size(); ++i) {
        if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(s.mask[i])) !=
            static_cast<unsigned char>(s.pat[i]))
            return false;
    }
    return true;
}

// The caller must pass at least four bytes. The casts to unsigned char keep bytes from 0x80 up
// from being sign-extended into the higher ones.
std::uint32_t BigEndian32(std::string_view d) {
    return (std::uint32_t(static_cast<unsigned char>(d[0])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(d[1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(d[2])) << 8) | std::uint32_t(static_cast<unsigned char>(d[3]));
}

// An ISO base media file: an "ftyp" box whose major or a compatible brand begins "mp4".
bool MatchMp4(std::string_view data) {
    if (data.size() < 12) return false;
    const std::uint64_t box = BigEndian32(data);
    // The whole box has to lie within the data, which Sniff has already cut to 512 bytes. Being a
    // multiple of 4, it leaves four readable bytes at each step of the loop below. A size of 0 or
    // 4 gets past this line but gives the loop nothing to do.
    if (data.size() < box || box % 4 != 0) return false;
    if (data.substr(4, 4) != "ftyp") return false;
    // For a box of 24 bytes the brands looked at are those at offsets 8, 16 and 20.
    for (std::uint64_t st = 8; st < box; st += 4) {
        if (st == 12) continue;  // the version of the major brand
        if (data.substr(static_cast<std::size_t>(st), 3) == "mp4") return true;
    }
    return false;
}

bool Matches(const Signature& s, std::string_view data, std::string_view text) {
    switch (s.kind) {
        case Kind::Html: return MatchHtml(s.pat, text);
        case Kind::Masked: return MatchMasked(s, s.skip_ws ? text : data);
        case Kind::Exact: return data.starts_with(s.pat);
        case Kind::Mp4: return MatchMp4(data);
    }
    return false;
}

}  // namespace

std::string_view Sniff(std::string_view data) {
    if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
    std::size_t first = 0;
    while (first < data.size() && IsWS(static_cast<unsigned char>(data[first]))) ++first;
    const std::string_view text = data.substr(first);

    for (const Signature& s : kSignatures) {
        if (Matches(s, data, text)) return s.type;
    }
    // Empty or all-blank data leaves nothing to scan and so counts as plain text.
    for (unsigned char b : text) {
        if (IsBinaryByte(b)) return "application/octet-stream";
    }
    return "text/plain; charset=utf-8";
}

}  // namespace zevo::utils::mime
