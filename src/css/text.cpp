// url() references (finding and rewriting them), unquoting and double-quote escaping.
#include "css/text.h"

#include <re2/re2.h>

#include "common/strings.h"
#include "common/utf8.h"
#include "css/model.h"

namespace zevo::css {

std::string_view Unquote(std::string_view text) {
    const std::string_view s = common::TrimSpace(text);
    // The size test comes first: it keeps front and back off an empty view, and it stops a lone
    // quote from matching itself as both ends, where size - 2 would wrap around.
    if (s.size() >= 2 && ((s.front() == '"' && s.back() == '"') || (s.front() == '\'' && s.back() == '\''))) {
        return s.substr(1, s.size() - 2);
    }
    return s;
}

std::string EscapeDoubleQuoted(std::string_view text) {
    // Quick way out for text with nothing to escape. Past it, `a"b\c` becomes `a\"b\\c`.
    if (text.find_first_of("\"\\") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
            ++i;
            continue;
        }
        char32_t r = 0;
        std::size_t size = 1;
        if (common::utf8::ValidAt(text, i, r, size)) {
            out.append(text.substr(i, size));
        } else {
            common::utf8::Append(out, common::utf8::kRuneError);
        }
        i += size;
    }
    return out;
}

namespace {

// Compiled once and shared read-only. Bytes are matched one by one (Latin-1), so any
// byte other than the excluded ASCII characters belongs to a run, valid UTF-8 or not.
const RE2& URLPattern() {
    // The raw string needs its own delimiter, since the pattern contains a parenthesis followed by
    // a double quote, which would end a plain one. Group 1 is the quoted run and group 2 the
    // unquoted one.
    static const RE2 re(R"re(url\s*\(\s*(?:["']([^"']*)["']|([^)"]*))\s*\))re", [] {
        RE2::Options o;
        o.set_encoding(RE2::Options::EncodingLatin1);
        o.set_log_errors(false);
        return o;
    }());
    return re;
}

template <typename F>
void ForEachURL(std::string_view text, F&& f) {
    const RE2& re = URLPattern();
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece m[3];
    std::size_t pos = 0;
    // The whole text is passed with a start position, not a shortened view, so offsets taken from
    // m[0] count from the start of text.
    while (pos < text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, m, 3)) {
        URLMatch u;
        u.begin = static_cast<std::size_t>(m[0].data() - text.data());
        u.end = u.begin + m[0].size();
        const re2::StringPiece& run = !m[1].empty() ? m[1] : m[2];
        // For `url("")` group 1 is empty and group 2 took no part in the match, so its data
        // pointer is null. An empty literal stands in for it, and the address is then empty and
        // does not point into text.
        u.address = common::TrimSpace(std::string_view(run.data() ? run.data() : "", run.size()));
        f(u);
        pos = u.end > pos ? u.end : pos + 1;
    }
}

}  // namespace

std::vector<URLMatch> FindURLs(std::string_view text) {
    std::vector<URLMatch> out;
    // The pattern needs a lower-case "url", so text without it can skip the regular expression.
    if (text.find("url") == std::string_view::npos) return out;
    ForEachURL(text, [&](const URLMatch& u) { out.push_back(u); });
    return out;
}

std::string ReplaceURLs(std::string_view text, const std::function<std::string(std::string_view)>& fn) {
    if (text.find("url") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    // Offset up to which text has already been written out. For `a url(x.png) b` the match runs
    // from 2 to 12: `a ` is copied, the new reference is added, copied becomes 12, and the tail `
    // b` follows after the loop.
    std::size_t copied = 0;
    ForEachURL(text, [&](const URLMatch& u) {
        out.append(text.substr(copied, u.begin - copied));
        out.append("url(\"");
        out.append(EscapeDoubleQuoted(fn(u.address)));
        out.append("\")");
        copied = u.end;
    });
    out.append(text.substr(copied));
    return out;
}

namespace {

constexpr std::string_view kURLOpen = "url(";

void RewriteRule(Rule& rule, const std::function<std::string(std::string_view)>& fn) {
    // A read-only pass comes first, so Mutable is called only for a rule that has an address to
    // rewrite.
    bool any = false;
    for (const auto& [name, v] : rule.Properties) {
        if (v.Raw.find(kURLOpen) != std::string::npos) {
            any = true;
            break;
        }
    }
    if (!any) return;
    for (auto& [name, v] : rule.Properties.Mutable()) {
        if (v.Raw.find(kURLOpen) == std::string::npos) continue;
        v.Raw = ReplaceURLs(v.Raw, fn);
        // Keyword is rewritten on its own, which calls fn again for an address already seen in
        // Raw. The two stay in step only if fn gives the same answer each time.
        if (v.Keyword.find(kURLOpen) != std::string::npos) v.Keyword = ReplaceURLs(v.Keyword, fn);
    }
}

// Text without any reference counts as kept.
bool AllKept(std::string_view text, const std::function<bool(std::string_view)>& keep) {
    for (const URLMatch& m : FindURLs(text))
        if (!keep(m.address)) return false;
    return true;
}

// Drops the declarations of a rule that hold a refused address; counts them.
std::size_t RemoveFromRule(Rule& rule, const std::function<bool(std::string_view)>& keep) {
    // Names are copied out first and erased afterwards, because erasing during the loop would
    // disturb the map being walked. A rule that loses all its declarations stays in the sheet.
    std::vector<std::string> refused;
    for (const auto& [name, v] : rule.Properties)
        if (v.Raw.find(kURLOpen) != std::string::npos && !AllKept(v.Raw, keep)) refused.push_back(name);
    for (const std::string& name : refused) rule.Properties.Erase(name);
    return refused.size();
}

// The comma-separated sources of an @font-face, split outside quotes and parentheses.
std::vector<std::string_view> SplitSources(std::string_view src) {
    // `url("a,b"), local(x)` gives two sources: the first comma is inside quotes and parentheses,
    // the second is outside both.
    std::vector<std::string_view> out;
    int depth = 0;
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < src.size(); ++i) {
        const char c = src[i];
        if (quote != 0) {
            // Steps over the escaped character, so an escaped quote does not end the string.
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // Depth stays at zero on a stray closer; below zero, no later comma would split.
            if (depth > 0) --depth;
        } else if (c == ',' && depth == 0) {
            out.push_back(common::TrimSpace(src.substr(start, i - start)));
            start = i + 1;
        }
    }
    // The last source has no comma after it. An empty src therefore gives one empty piece, which
    // RemoveReferences skips.
    out.push_back(common::TrimSpace(src.substr(start)));
    return out;
}

}  // namespace

std::size_t RemoveReferences(Stylesheet& sheet, const std::function<bool(std::string_view)>& keep) {
    std::size_t changed = 0;
    std::vector<StylesheetItem> kept;
    kept.reserve(sheet.Items.size());
    for (auto& item : sheet.Items) {
        if (item.Import) {
            // Trimmed so that keep sees the same form of address as FindURLs delivers.
            if (!keep(common::TrimSpace(*item.Import))) {
                ++changed;
                continue;
            }
        } else if (item.FontFace) {
            // With a.woff refused, `url(a.woff), url(b.woff)` becomes `url(b.woff)`. The item
            // counts once, however many sources go. Here keep is asked about the full list and
            // then again per source, so its answers must not change between calls.
            if (!AllKept(item.FontFace->Src, keep)) {
                ++changed;
                std::string src;
                for (std::string_view source : SplitSources(item.FontFace->Src)) {
                    if (source.empty() || !AllKept(source, keep)) continue;
                    if (!src.empty()) src += ", ";
                    src += source;
                }
                // No source is left, so the item is not carried over; it has been counted already.
                if (src.empty()) continue;
                item.FontFace->Src = std::move(src);
            }
        } else if (item.Rule) {
            changed += RemoveFromRule(*item.Rule, keep);
        } else if (item.MediaBlock) {
            for (auto& rule : item.MediaBlock->Rules) changed += RemoveFromRule(rule, keep);
        }
        kept.push_back(std::move(item));
    }
    sheet.Items = std::move(kept);
    return changed;
}

void Stylesheet::RewriteURLs(const std::function<std::string(std::string_view)>& fn) {
    for (auto& item : Items) {
        // An import holds the bare address, so fn's result is stored as it is, without the
        // url("...") wrapping and escaping that ReplaceURLs adds.
        if (item.Import) {
            *item.Import = fn(*item.Import);
        } else if (item.FontFace) {
            item.FontFace->Src = ReplaceURLs(item.FontFace->Src, fn);
        } else if (item.Rule) {
            RewriteRule(*item.Rule, fn);
        } else if (item.MediaBlock) {
            for (auto& rule : item.MediaBlock->Rules) RewriteRule(rule, fn);
        }
    }
}

}  // namespace zevo::css
