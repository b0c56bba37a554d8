// The identity of a style's flat property set: a text that two property sets share
// exactly when they are equal, value kinds included. It is never written out; the
// registry keys its generated names by it, and list merges use the encoding of one value
// as the identity of list elements.
//
//   font_size 1.5 rem  ->  "16={306:sym:505,307:dec:1.5,};"
#pragma once

#include <string>

#include "convert/kfx/model/value.h"

namespace zevo::convert::kfx::style {

// Per property in ascending id: the id, "=", the encoded value and ";"; "" for no
// properties.
std::string styleSignature(const model::StructValue& props);
void appendStyleSignature(std::string& out, const model::StructValue& props);

// "n" (null), "sym:<id>", "symname:<text>", "i:<n>", "s:<text>", "dec:<Ion text>",
// "f:<shortest>", "b:1" / "b:0", "{<id>:<value>,...}" for a struct; any other kind its
// type name, ":" and its elements or bytes in order ("ListValue:[i:1 s:a]").
std::string encodeStyleValue(const model::Value& v);
void appendStyleValue(std::string& out, const model::Value& v);

}  // namespace zevo::convert::kfx::style
