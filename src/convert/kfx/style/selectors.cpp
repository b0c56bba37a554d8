/*
 * Turns a parsed CSS selector into one style name by recursing through its ancestors, so the
 * outermost ancestor's name comes first and each level appends its own part.
 */
#include "convert/kfx/style/selectors.h"

#include <algorithm>
#include <array>

namespace zevo::convert::kfx::style {

namespace {

constexpr std::array<std::string_view, 28> kClassTagNames = {
    "b",  "i",  "p",  "s",  "u",   "em",  "h1",  "h2",  "h3",  "h4",   "h5",   "h6",    "li",     "ol",
    "td", "th", "tr", "ul", "div", "img", "pre", "sub", "sup", "code", "span", "table", "strong", "blockquote"};

bool IsClassTagName(std::string_view name) {
    return std::find(kClassTagNames.begin(), kClassTagNames.end(), name) != kClassTagNames.end();
}

}  // namespace

std::span<const std::string_view> classTagNames() { return kClassTagNames; }

std::string selectorStyleName(const css::Selector& s) {
    std::string name;
    if (s.Ancestor) {
        name = selectorStyleName(*s.Ancestor);
        name += "--";
        if (!s.Element.empty() && !s.Class.empty()) {
            name += s.Element;
            name += '.';
            name += s.Class;
        } else if (!s.Class.empty()) {
            name += s.Class;
        } else if (!s.Element.empty()) {
            name += s.Element;
        } else {
            name += s.Raw;
        }
    } else if (!s.Class.empty()) {
        // The element is dropped when a class is present, unlike in the descendant branch:
        // div.note and .note both give "note". The dot is added only without an element, so .p
        // gives ".p".
        name = (s.Element.empty() && IsClassTagName(s.Class) ? "." : "") + s.Class;
    } else {
        name = s.Element.empty() ? s.Raw : s.Element;
    }
    // Applies to both branches, after the subject: .note p::before gives "note--p--before".
    if (s.Pseudo == css::PseudoBefore) name += "--before";
    else if (s.Pseudo == css::PseudoAfter) name += "--after";
    return name;
}

}  // namespace zevo::convert::kfx::style
