// Readable forms of KFX values for the debug dumps: the tree form spreads a value over
// indented lines, the compact form puts it on one. A simple value (null, symbols,
// numbers, booleans, strings) is one token in both: null, symbol(em ($308)),
// symbol("c0") for a symbol by name, symbol(c0) for one read back, int(3), decimal(1.5),
// float(0.5), true, "text".
#pragma once

#include <string>
#include <string_view>

#include "convert/kfx/model/value.h"
#include "utils/debug/tree_writer.h"

namespace zevo::convert::kfx::container {

bool isSimpleValue(const model::Value& v);
bool allSimple(const model::ListValue& items);
// The token of a simple value; "<kind>" for any other.
std::string formatSimpleValue(const model::Value& v);

// The tree form at a depth: a simple value as its token, a struct as "key: value" lines
// in key order ("{}" when empty; nested values one level deeper), a list of up to five
// simple items on one line, a longer list item by item ("[i]: ..."), bytes as
// "raw(N bytes)" or "blob(N bytes)".
void formatValue(utils::debug::TreeWriter& w, int depth, const model::Value& v);
void formatStructValueKFX(utils::debug::TreeWriter& w, int depth, const model::StructValue& s);
void formatStructValueString(utils::debug::TreeWriter& w, int depth, const model::StringStruct& s);
void formatListValue(utils::debug::TreeWriter& w, int depth, const model::ListValue& items);
// A list that is a struct field: "key: []", "key: [a, b]" or "key: (N)" and the items.
void formatListValueWithKey(utils::debug::TreeWriter& w, int depth, std::string_view key,
                            const model::ListValue& items);

// The compact form: {unit ($306): symbol(em ($308)), value ($307): decimal(1.)},
// [int(1), "a"], <blob N bytes> for bytes of either kind.
std::string FormatValueCompact(const model::Value& v);
std::string FormatStructCompactKFX(const model::StructValue& s);
std::string FormatStructCompactString(const model::StringStruct& s);
std::string FormatListCompact(const model::ListValue& items);

}  // namespace zevo::convert::kfx::container
