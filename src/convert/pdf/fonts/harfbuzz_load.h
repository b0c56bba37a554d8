// Whether HarfBuzz can be used: builds that open it on first use (harfbuzz_lazy.cpp)
// report why it could not be loaded; builds that link it report nothing.
#pragma once

#include <string>

namespace zevo::convert::pdf::fonts {

// "" when HarfBuzz is available, else the reason ("unable to load libharfbuzz.so.0 to
// read fonts: ...").
std::string harfbuzzLoadError();

}  // namespace zevo::convert::pdf::fonts
