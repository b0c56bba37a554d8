// The language data built into the program (hyphenation dictionaries and sentence
// models), stored gzip-compressed and inflated on use.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace zevo::content::text {

// The built-in file of that name ("dictionaries/hyph-en-us.pat.txt.gz"), inflated
// whole. A name that is not built in gives an error that Is(ErrNotExist()).
common::Result<std::string> ReadBuiltin(std::string_view name);

}  // namespace zevo::content::text
