// HarfBuzz linked as a shared library: always available.
#include "convert/pdf/fonts/harfbuzz_load.h"

namespace zevo::convert::pdf::fonts {

std::string harfbuzzLoadError() { return ""; }

}  // namespace zevo::convert::pdf::fonts
