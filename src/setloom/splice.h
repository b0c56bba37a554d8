// Putting an expanded value back into the YAML text it came from: the new node is written
// in the form its place needs (block form four spaces below its key, or flow form inside a
// flow collection) and spliced in at the old value's marks, so that everything else in
// the text, comments included, stays byte for byte as it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "utils/yaml/yaml.h"

namespace zevo::setloom::detail {

// Replace text[begin, end) by text.
struct Edit {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string text;
};

// Adds the edits that put repl in place of the scalar value of key in mapping parent.
// repl is written as it is (its style and anchor already decided by the caller).
common::Status SpliceValue(std::string_view text, const utils::yaml::Node& parent, const utils::yaml::Node& key,
                           const utils::yaml::Node& value, const utils::yaml::Node& repl, std::vector<Edit>& edits);

// The text with the edits applied; the edits are in text order and do not overlap.
std::string ApplyEdits(std::string_view text, const std::vector<Edit>& edits);

}  // namespace zevo::setloom::detail
