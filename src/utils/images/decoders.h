// Internal: one decoder per file format, called by Decode once the signature matched.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "utils/images/image.h"

namespace zevo::utils::images::detail {

// Refuses an empty or oversized declared size before anything is allocated for it:
// "<codec>: invalid image size WxH" or "<codec>: image too large: WxH pixels exceeds
// 100 megapixels".
common::Status CheckDimensions(std::string_view codec, std::uint64_t width, std::uint64_t height);

common::Result<Image> DecodeJpeg(std::string_view data);
// The file's width and height, with DecodeJpeg's failures, decoded at 1/8 scale.
common::Result<std::pair<int, int>> DecodeJpegSize(std::string_view data);
common::Result<Image> DecodePng(std::string_view data);
common::Result<Image> DecodeGif(std::string_view data);
common::Result<Image> DecodeBmp(std::string_view data);
common::Result<Image> DecodeTiff(std::string_view data);
common::Result<Image> DecodeWebp(std::string_view data);

}  // namespace zevo::utils::images::detail
