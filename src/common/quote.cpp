/*
 * AppendQuoted walks a text, copying plain ASCII directly and sending other valid characters to
 * AppendEscapedRune, which QuoteRune uses as well. The delimiter is passed along so that only the
 * quote mark in use is escaped, and bytes that are not valid UTF-8 are written out one at a time
 * in hex.
 */
#include "common/quote.h"

#include "common/strings.h"
#include "common/utf8.h"

namespace zevo::common {

namespace {

const char kHex[] = "0123456789abcdef";

void AppendHex(std::string& out, char32_t v, int digits) {
    // The highest digit comes first and leading zeros are kept: 0xA0 in 4 digits gives "00a0".
    for (int i = digits - 1; i >= 0; --i) out += kHex[(v >> (4 * i)) & 0xF];
}

void AppendEscapedRune(std::string& out, char32_t r, char quote) {
    if (r == static_cast<char32_t>(quote) || r == '\\') {
        out += '\\';
        out += static_cast<char>(r);
        return;
    }
    // This test precedes the escapes, so the code below sees only characters that are not
    // printable.
    if (IsPrint(r)) {
        utf8::Append(out, r);
        return;
    }
    switch (r) {
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\v': out += "\\v"; return;
        default: break;
    }
    if (r < ' ' || r == 0x7F) {
        out += "\\x";
        AppendHex(out, r, 2);
    } else if (r < 0x10000) {
        out += "\\u";
        AppendHex(out, r, 4);
    } else {
        out += "\\U";
        AppendHex(out, r, 8);
    }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
    // s must not point into out, as this may move its buffer.
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    for (std::size_t i = 0, sz = 0; i < s.size(); i += sz) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
            sz = 1;
            continue;
        }
        char32_t r;
        // Only the byte c is written on failure, so sz has to come back as 1 for the next byte to
        // be looked at in turn.
        if (!utf8::ValidAt(s, i, r, sz)) {
            out += "\\x";
            AppendHex(out, c, 2);
            continue;
        }
        AppendEscapedRune(out, r, '"');
    }
    out += '"';
}

std::string Quote(std::string_view s) {
    std::string out;
    AppendQuoted(out, s);
    return out;
}

std::string QuoteRune(char32_t r) {
    // Surrogates and values past the Unicode range have no UTF-8 form, so the replacement
    // character stands in for them.
    if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = utf8::kRuneError;
    std::string out = "'";
    AppendEscapedRune(out, r, '\'');
    out += '\'';
    return out;
}

}  // namespace zevo::common
