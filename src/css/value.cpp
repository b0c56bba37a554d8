// Declaration values: typing a value from its tokens, and the numeric and keyword tests.
#include <charconv>
#include <cmath>

#include "common/strings.h"
#include "css/detail.h"
#include "css/grammar.h"
#include "css/text.h"

namespace zevo::css {

namespace detail {

// One byte of 0x80 or more sends the whole text to common::ToLower; pure ASCII takes the other
// path. The cast matters because a signed char would make such bytes negative, and the test would
// never hold.
std::string Lower(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return common::ToLower(text);
    }
    return common::AsciiLower(text);
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Converts a CSS number text (optional sign, digits, fraction, exponent). A number too
// small to represent is 0; one too large does not convert.
bool ToDouble(std::string_view s, double& out) {
    std::string_view body = s;
    // std::from_chars takes a leading '-' but not a '+'.
    if (!body.empty() && body[0] == '+') body.remove_prefix(1);
    if (body.empty() || body[0] == '+') return false;
    double d = 0;
    const auto r = std::from_chars(body.data(), body.data() + body.size(), d);
    if (r.ptr != body.data() + body.size()) return false;
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow with the same error, so the exponent's sign
        // tells them apart: "1e-400" becomes 0, "1e400" fails.
        const std::size_t e = body.find_first_of("eE");
        if (e == std::string_view::npos || e + 1 >= body.size() || body[e + 1] != '-') return false;
        d = 0;
    } else if (r.ec != std::errc()) {
        return false;
    }
    // from_chars also reads "inf" and "nan", which are refused here.
    if (!std::isfinite(d)) return false;
    out = d;
    return true;
}

}  // namespace

// Splits text after its sign, digits and fraction: "-1.5EM" gives -1.5 and "em". On failure, value
// and unit are left as they were.
bool ParseDimension(std::string_view text, double& value, std::string& unit) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    }
    // A sign or a point alone is no number, while ".5em" has one digit and passes.
    if (digits == 0) return false;
    double d = 0;
    if (!ToDouble(text.substr(0, i), d)) return false;
    value = d;
    unit = Lower(text.substr(i));
    return true;
}

css::Value ParsePropertyValue(std::span<const Token> tokens) {
    css::Value v;
    v.Raw = Grammar::Text(tokens);
    if (const std::string_view t = common::TrimSpace(v.Raw); t.size() != v.Raw.size()) v.Raw = std::string(t);
    std::size_t count = tokens.size();
    // A single trailing white space token doesn't stop "10px " from being typed as one dimension.
    if (count == 2 && tokens[1].kind == TokenKind::Whitespace) count = 1;
    if (count == 0) return v;
    // Several tokens, as in "1px solid red", stay together as one keyword, with their case kept.
    if (count > 1) {
        v.Keyword = v.Raw;
        return v;
    }
    const Token& t = tokens[0];
    switch (t.kind) {
        case TokenKind::Ident: v.Keyword = Lower(t.text); break;
        case TokenKind::Hash: v.Keyword = t.text; break;
        case TokenKind::String: v.Keyword = Unquote(t.text); break;
        case TokenKind::Number:
            if (!ToDouble(t.text, v.Value)) v.Keyword = v.Raw;
            break;
        case TokenKind::Percentage:
            if (ToDouble(t.text.substr(0, t.text.size() - 1), v.Value)) {
                v.Unit = "%";
            } else {
                v.Keyword = v.Raw;
            }
            break;
        case TokenKind::Dimension:
            if (!ParseDimension(t.text, v.Value, v.Unit)) {
                v.Value = 0;
                v.Unit.clear();
                v.Keyword = v.Raw;
            }
            break;
        // Other kinds, such as a URL or a function, carry only Raw.
        default: break;
    }
    return v;
}

}  // namespace detail

bool Value::IsNumeric() const {
    if (!Unit.empty() || (Value != 0 && Keyword.empty())) return true;
    // Value is also 0 when nothing was parsed, so a plain "0" is recognised by the first character
    // of Raw.
    if (Raw.empty() || !Keyword.empty()) return false;
    const char c = Raw[0];
    return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

bool Value::IsKeyword() const { return !Keyword.empty() && Unit.empty(); }

}  // namespace zevo::css
