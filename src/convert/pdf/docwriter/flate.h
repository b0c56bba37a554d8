// Flate (zlib, RFC 1950) compression of PDF stream data: page contents, font files,
// ToUnicode maps, raster images, and the compressed sizes of the debug report.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace zevo::convert::pdf::docwriter {

// data compressed as one zlib stream at the default level (6), no preset dictionary.
// A failure to compress is wrapped in compressContext, a failure to finish the stream
// in finishContext.
common::Result<std::string> flateData(std::string_view data, std::string_view compressContext,
                                      std::string_view finishContext);

// flateData for content streams. Errors: "compress content stream: %w" and "finish
// content stream compression: %w".
common::Result<std::string> flateStream(std::string_view data);

}  // namespace zevo::convert::pdf::docwriter
