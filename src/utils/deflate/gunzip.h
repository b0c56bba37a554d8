// Gzip decompression of built-in data (dictionaries, models, fonts), which stays
// compressed in the program and is inflated on first use.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace zevo::utils::deflate {

// Inflates one gzip member whole (data after it is ignored). Errors read
// "gzip: <reason>".
common::Result<std::string> Gunzip(std::string_view compressed);

}  // namespace zevo::utils::deflate
