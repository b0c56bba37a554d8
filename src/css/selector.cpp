// Selectors: lists, simple selectors (element, class, ::before/::after) and descendant
// chains. Combinators, attribute selectors and other pseudo-classes and -elements are
// dropped with a warning.
#include <memory>
#include <string>

#include "common/strings.h"
#include "common/utf8.h"
#include "css/detail.h"

namespace zevo::css::detail {

namespace log = utils::log;

// The pieces are trimmed views into text, which must outlive them. Empty pieces are left out, so
// `a,, b` gives a and b.
std::vector<std::string_view> SplitSelectors(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view piece =
            common::TrimSpace(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!piece.empty()) out.push_back(piece);
        if (comma == std::string_view::npos) break;
        // After a trailing comma start equals the size of the text; substr accepts that position
        // and yields an empty piece, which is dropped.
        start = comma + 1;
    }
    return out;
}

namespace {

// The text split at runs of white space (Unicode white space, as a field splitter).
std::vector<std::string_view> Fields(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = std::string_view::npos;
    while (i < s.size()) {
        std::size_t size = 1;
        const auto c = static_cast<unsigned char>(s[i]);
        // ASCII bytes skip the decoder and keep size at 1. For other bytes Decode sets size, so
        // the step at the end of the loop passes the whole character.
        const char32_t r = c < 0x80 ? c : common::utf8::Decode(s, i, size);
        if (common::IsSpace(r)) {
            if (start != std::string_view::npos) {
                out.push_back(s.substr(start, i - start));
                start = std::string_view::npos;
            }
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += size;
    }
    if (start != std::string_view::npos) out.push_back(s.substr(start));
    return out;
}

// Whether s holds any of the ASCII characters in set (one pass over s).
bool ContainsAny(std::string_view s, std::string_view set) {
    bool table[128] = {};
    // The set must be pure ASCII: the table has 128 slots, and a larger byte would write past its
    // end. Bytes of s from 0x80 up are legal and simply never match.
    for (char c : set) table[static_cast<unsigned char>(c)] = true;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 128 && table[u]) return true;
    }
    return false;
}

// A selector with neither part set is how the functions here report a dropped one; Ruleset makes
// the same test.
bool Names(const Selector& s) { return !s.Element.empty() || !s.Class.empty(); }

// The last part is the element being styled and the parts before it become a linked chain. For
// `div .a p` the result is p, its Ancestor is .a with Raw `div .a`, and that one's Ancestor is div
// with Raw `div`.
Selector ParseDescendantSelector(std::string_view text, std::vector<std::string>& warnings, const log::Logger& lg) {
    const std::vector<std::string_view> parts = Fields(text);
    if (parts.empty()) {
        Selector dropped;
        dropped.Raw = text;
        return dropped;
    }
    Selector last = ParseSimpleSelector(parts.back(), warnings, lg);
    // Without a usable last part there is nothing to style, so the whole selector is dropped and
    // only Raw is kept.
    if (!Names(last)) {
        Selector dropped;
        dropped.Raw = text;
        return dropped;
    }
    std::shared_ptr<const Selector> ancestor;
    std::string prefix;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        // Limits how many ancestors are linked, and so how long a chain a reader of the selector
        // has to follow.
        if (i == kMaxAncestors) {
            lg.Debug("Truncating long descendant selector", {log::String("selector", text)});
            break;
        }
        Selector part = ParseSimpleSelector(parts[i], warnings, lg);
        if (!Names(part)) break;
        if (i > 0) prefix += ' ';
        prefix.append(parts[i]);
        part.Raw = prefix;
        // The chain built so far moves into the new part, which then becomes the head. The order
        // of these two steps matters: the part is const once it is shared.
        part.Ancestor = std::move(ancestor);
        ancestor = std::make_shared<const Selector>(std::move(part));
    }
    last.Raw = text;
    last.Ancestor = std::move(ancestor);
    return last;
}

// The whole name must match, in any letter case, so `before::after` is refused. On false, out is
// left untouched.
bool ReadPseudo(std::string_view name, PseudoElement& out) {
    const std::string lower = Lower(name);
    if (lower == "before") {
        out = PseudoBefore;
        return true;
    }
    if (lower == "after") {
        out = PseudoAfter;
        return true;
    }
    return false;
}

}  // namespace

// `p.note::after` gives Pseudo after, Element p and Class note. An unsupported pseudo returns
// early with only Raw set, which makes the callers drop the selector.
Selector ParseSimpleSelector(std::string_view text, std::vector<std::string>& warnings, const log::Logger& lg) {
    const std::string_view s = common::TrimSpace(text);
    Selector sel;
    sel.Raw = s;
    std::string_view rest = s;
    // The double colon is looked for first. The single-colon branch would cut `p::before` into `p`
    // and `:before`, and ReadPseudo would refuse the second. That branch serves the older spelling
    // `p:before`.
    if (const std::size_t p = s.find("::"); p != std::string_view::npos) {
        PseudoElement pseudo = PseudoNone;
        if (!ReadPseudo(s.substr(p + 2), pseudo)) {
            warnings.push_back("unsupported pseudo-element: " + std::string(s));
            lg.Debug("Skipping unsupported pseudo-element", {log::String("selector", s)});
            return sel;
        }
        sel.Pseudo = pseudo;
        rest = s.substr(0, p);
    } else if (const std::size_t q = s.find(':'); q != std::string_view::npos) {
        PseudoElement pseudo = PseudoNone;
        if (!ReadPseudo(s.substr(q + 1), pseudo)) {
            warnings.push_back("unsupported pseudo-class: " + std::string(s));
            lg.Debug("Skipping pseudo-class selector", {log::String("selector", s)});
            return sel;
        }
        sel.Pseudo = pseudo;
        rest = s.substr(0, q);
    }
    if (rest.empty()) return sel;
    // The first dot divides the text: `.x` leaves Element empty, and in `p.a.b` the Class is
    // `a.b`.
    if (const std::size_t dot = rest.find('.'); dot != std::string_view::npos) {
        sel.Element = rest.substr(0, dot);
        sel.Class = rest.substr(dot + 1);
    } else {
        sel.Element = rest;
    }
    return sel;
}

Selector ParseSelector(std::string_view text, std::vector<std::string>& warnings, const log::Logger& lg) {
    const std::string_view s = common::TrimSpace(text);
    // Has to come before the split at white space, which would turn `a > b` into three parts with
    // `>` as an element name.
    if (ContainsAny(s, "+~>")) {
        warnings.push_back("unsupported combinator selector: " + std::string(s));
        lg.Debug("Skipping combinator selector", {log::String("selector", s)});
        Selector dropped;
        dropped.Raw = s;
        return dropped;
    }
    // Tested before white space as well, because a quoted attribute value may hold spaces.
    if (s.find('[') != std::string_view::npos) {
        warnings.push_back("unsupported attribute selector: " + std::string(s));
        lg.Debug("Skipping attribute selector", {log::String("selector", s)});
        Selector dropped;
        dropped.Raw = s;
        return dropped;
    }
    if (ContainsAny(s, " \t\n")) return ParseDescendantSelector(s, warnings, lg);
    return ParseSimpleSelector(s, warnings, lg);
}

}  // namespace zevo::css::detail
