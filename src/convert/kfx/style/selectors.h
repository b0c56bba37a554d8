// The KFX style name of a CSS selector: the one name that links a rule's properties,
// the registry's entry, its pseudo-element texts and the class names content carries.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "css/model.h"

namespace zevo::convert::kfx::style {

// The class, else the element, else the raw text; a bare class that is an HTML tag name
// gets a leading "." (".p" stays apart from the element style "p"). A descendant
// selector is its ancestor's name, "--" and the subject ("element.class", the class, the
// element, or the raw text). "::before" and "::after" add "--before" and "--after".
//
//   div.note p.first   note--p.first
//   .chapter span.dropcap   chapter--span.dropcap
std::string selectorStyleName(const css::Selector& s);

// The tag names a bare class name is told apart from (28; "a" is not among them).
std::span<const std::string_view> classTagNames();

}  // namespace zevo::convert::kfx::style
