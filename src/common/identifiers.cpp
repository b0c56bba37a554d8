/*
 * Both normalisers reduce the text with Squeeze first and check what is left byte by byte, so
 * lengths and positions count bytes of the squeezed form. An empty result is a success that
 * callers must tell apart from a real identifier; any other mismatch comes back as an error value.
 */
#include "common/identifiers.h"

#include "common/quote.h"
#include "common/strings.h"
#include "common/utf8.h"

namespace zevo::common {

namespace {

// Removes every "-" and every Unicode white-space character, then upper-cases.
std::string Squeeze(std::string_view s) {
    std::string kept;
    kept.reserve(s.size());
    for (std::size_t i = 0, sz = 0; i < s.size(); i += sz) {
        char32_t r = utf8::Decode(s, i, sz);
        if (r == '-' || IsSpace(r)) continue;
        kept.append(s.substr(i, sz));
    }
    return ToUpper(kept);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<std::string> NormalizeASIN(std::string_view text) {
    auto t = TrimSpace(text);
    if (t.empty()) return std::string();
    std::string s = Squeeze(t);
    // A text of hyphens alone is not blank, so it fails here with a length of 0, while
    // NormalizeISBN takes the same text as empty.
    if (s.size() != 10) return Failf("asin must be 10 characters, got {}", s.size());
    for (char c : s) {
        if (!IsDigit(c) && !(c >= 'A' && c <= 'Z'))
            return Failf("asin must be alphanumeric A-Z0-9, got {}",
                         QuoteRune(static_cast<char32_t>(static_cast<unsigned char>(c))));
    }
    return s;
}

Result<NormalizedISBN> NormalizeISBN(std::string_view text) {
    std::string s = Squeeze(TrimSpace(text));
    if (s.empty()) return NormalizedISBN{};
    if (s.size() == 10) {
        int sum = 0;
        for (int i = 0; i < 10; ++i) {
            int v;
            if (IsDigit(s[i])) v = s[i] - '0';
            else if (i == 9 && s[i] == 'X') v = 10;
            else return Failf("invalid ISBN-10 checksum: {}", Quote(s));
            // The weights run from 10 down to 1: 0306406152 adds up to 27+42+24+24+3+10+2 = 132,
            // which is 12 times 11. X counts as 10 and passes in the last place only.
            sum += v * (10 - i);
        }
        if (sum % 11 != 0) return Failf("invalid ISBN-10 checksum: {}", Quote(s));
        return NormalizedISBN{s, std::string(kISBN10)};
    }
    if (s.size() == 13) {
        int sum = 0;
        for (int i = 0; i < 13; ++i) {
            if (!IsDigit(s[i])) return Failf("invalid ISBN-13 checksum: {}", Quote(s));
            // Weights alternate 1 and 3 from the left: 9780306406157 adds up to 100, a multiple of
            // 10.
            sum += (s[i] - '0') * (i % 2 == 0 ? 1 : 3);
        }
        if (sum % 10 != 0) return Failf("invalid ISBN-13 checksum: {}", Quote(s));
        return NormalizedISBN{s, std::string(kISBN13)};
    }
    return Failf("isbn must be 10 or 13 characters after normalization, got {}", s.size());
}

}  // namespace zevo::common
