// Markdown text helpers: escaping of book text, link targets and anchors, code
// markers and YAML scalars.
#include <algorithm>

#include <fmt/format.h>

#include "common/strings.h"
#include "common/utf8.h"
#include "convert/text/renderer.h"

namespace zevo::convert::text {

namespace {

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether s (starting with "&") reads as an entity or character reference, which a
// Markdown reader would decode: "&name;", "&#123;", "&#x1F;".
bool StartsEntityReference(std::string_view s) {
    // The index is shared with run, which moves it past at most max matching characters and
    // returns how many it took. Starting at 1 skips the ampersand.
    std::size_t i = 1;
    auto run = [&](auto pred, std::size_t max) {
        std::size_t n = 0;
        while (i < s.size() && n < max && pred(s[i])) ++i, ++n;
        return n;
    };
    if (i < s.size() && s[i] == '#') {
        ++i;
        std::size_t n;
        if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
            ++i;
            n = run(IsHexDigit, 6);
        } else {
            // The cap matters as much as the digits: "&#12345678;" has eight, so the run stops at
            // the last one, the semicolon test sees a digit and the text is no reference.
            n = run(IsAsciiDigit, 7);
        }
        return n > 0 && i < s.size() && s[i] == ';';
    }
    if (i >= s.size() || !IsAsciiAlpha(s[i])) return false;
    // The count can be ignored because the first letter was already checked. Names are not looked
    // up, so "&foo;" counts as a reference too.
    run([](char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }, 32);
    return i < s.size() && s[i] == ';';
}

std::size_t LongestBacktickRun(std::string_view s) {
    std::size_t best = 0, cur = 0;
    for (char c : s) {
        // Any other character resets the run: "a``b`" counts 0, 1, 2, 0, 1 and gives 2.
        cur = c == '`' ? cur + 1 : 0;
        best = std::max(best, cur);
    }
    return best;
}

}  // namespace

std::string escapeMDInline(std::string_view s) {
    std::string out;
    if (s.empty()) return out;
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    // These characters open a block only at the start, so "-5" becomes "\-5" while "a-5" stays.
    // Setting i to 1 keeps the loop from copying the character again.
    if (char c = s[0]; c == '#' || c == '+' || c == '-' || c == '=') {
        out.push_back('\\');
        out.push_back(c);
        i = 1;
    }
    for (; i < s.size(); ++i) {
        const char c = s[i];
        switch (c) {
            case '*': case '<': case '>': case '[': case '\\': case ']': case '_': case '`': case '~':
                out.push_back('\\');
                break;
            case '&':
                // A plain ampersand stays readable: "AT&T" is unchanged, while "&lt;" becomes
                // "\&lt;" and shows as written.
                if (StartsEntityReference(s.substr(i))) out.push_back('\\');
                break;
            default:
                break;
        }
        out.push_back(c);
    }
    return out;
}

std::string guardMDLineStarts(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    std::size_t start = 0;
    // A start equal to the size still gets a pass, with an empty line, after a final line feed.
    // The loop ends at the line that has no line feed, so the number of line feeds is preserved.
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? text.size() - start : nl - start);
        // Counting goes one past nine so that a tenth digit can be told apart: Markdown list
        // numbers have at most nine, and longer ones need no escape.
        std::size_t d = 0;
        while (d < line.size() && d < 10 && IsAsciiDigit(line[d])) ++d;
        // The delimiter must end the line or be followed by a space or tab: "1. a" becomes "1\.
        // a", but "1.5" stays. A line already escaped has a backslash in that place, so a second
        // pass changes nothing.
        const bool number = d >= 1 && d <= 9 && d < line.size() && (line[d] == '.' || line[d] == ')') &&
                            (d + 1 == line.size() || line[d + 1] == ' ' || line[d + 1] == '\t');
        // A line can also start with a block marker that its first text segment did not:
        // inline markup before it rendered to nothing, or white space was trimmed away.
        const bool block = !line.empty() && (line[0] == '#' || line[0] == '+' || line[0] == '-' || line[0] == '=');
        if (number) {
            out.append(line.substr(0, d));
            out.push_back('\\');
            out.append(line.substr(d));
        } else if (block) {
            out.push_back('\\');
            out.append(line);
        } else {
            out.append(line);
        }
        if (nl == std::string_view::npos) break;
        out.push_back('\n');
        start = nl + 1;
    }
    return out;
}

// Spaces and parentheses could end a link target early. Percent signs pass through, so a target
// that is already encoded is not encoded twice: "a%20b (1)" gives "a%20b%20%281%29".
std::string escapeMDURL(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == ' ') out += "%20";
        else if (c == ')') out += "%29";
        else if (c == '(') out += "%28";
        else out.push_back(c);
    }
    return out;
}

// One pass over the input means the ampersands it adds are not escaped again, but an entity
// already in s is: "&amp;" becomes "&amp;amp;". Single quotes are left alone, so the value must
// stand between double quotes.
std::string escapeHTMLAttr(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string markdownAnchor(std::string_view id) {
    id = common::TrimSpace(id);
    if (id.starts_with('#')) id.remove_prefix(1);
    if (id.empty()) return {};
    return escapeHTMLAttr(id);
}

// Ids are returned as they stand in the tag, still HTML-escaped, so compare them with the result
// of markdownAnchor and not with a raw id. Duplicates are kept and empty ids skipped.
std::vector<std::string> markdownBlockAnchors(std::string_view block) {
    static constexpr std::string_view kOpen = "<a id=\"";
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (true) {
        std::size_t a = block.find(kOpen, pos);
        if (a == std::string_view::npos) break;
        a += kOpen.size();
        std::size_t q = block.find('"', a);
        if (q == std::string_view::npos) break;
        if (q > a) out.emplace_back(block.substr(a, q - a));
        pos = q + 1;
    }
    return out;
}

std::string codeSpan(std::string_view text) {
    if (text.empty()) return "``";
    // A fence one longer than any run inside cannot be closed by the text: "a``b" gets three
    // backticks.
    std::string fence(LongestBacktickRun(text) + 1, '`');
    std::string out = fence;
    // A backtick at an end would merge with the fence. Markdown strips one space from both ends
    // only if both are there, so both are added even when one end needs it: "`x" becomes "`` `x
    // ``".
    const bool pad = text.front() == '`' || text.back() == '`';
    if (pad) out.push_back(' ');
    out.append(text);
    if (pad) out.push_back(' ');
    out += fence;
    return out;
}

std::string fencedCodeBlock(std::string_view code) {
    // Three is Markdown's minimum for a fence; code that holds a run of three gets four.
    std::string fence(std::max<std::size_t>(3, LongestBacktickRun(code) + 1), '`');
    std::string out;
    out.reserve(code.size() + 2 * fence.size() + 2);
    out += fence;
    out.push_back('\n');
    out.append(code);
    out.push_back('\n');
    out += fence;
    return out;
}

// The double-quoted form is used because it is the YAML style that has backslash escapes, so line
// breaks and control characters fit on one line.
std::string yamlScalar(std::string_view s) {
    std::string out = "\"";
    out.reserve(s.size() + 2);
    for (std::size_t i = 0, size = 0; i < s.size(); i += size) {
        char32_t r = 0;
        if (!common::utf8::ValidAt(s, i, r, size)) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
            // Stepping a single byte keeps the loop moving and leaves the next byte to be judged
            // by itself.
            size = 1;
            continue;
        }
        switch (r) {
            // Here continue leaves the switch and goes on with the for loop, so its step still
            // adds size and the tests below are skipped.
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case 0x07: out += "\\a"; continue;
            case 0x08: out += "\\b"; continue;
            case 0x0C: out += "\\f"; continue;
            case 0x0A: out += "\\n"; continue;
            case 0x0D: out += "\\r"; continue;
            case 0x09: out += "\\t"; continue;
            case 0x0B: out += "\\v"; continue;
            default: break;
        }
        // Printable characters are copied as their original bytes. The rest take the escape whose
        // fixed width fits, two, four or eight hex digits: 0x01 becomes "\x01".
        if (common::IsPrint(r)) {
            out.append(s.substr(i, size));
        } else if (r < 0x80) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
        } else if (r <= 0xFFFF) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
        } else {
            out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace zevo::convert::text
