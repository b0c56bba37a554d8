// A temporary stand-in for image preparation, which is still being finished
// elsewhere: the signature of the real pass, the images left as they are, so that
// preparation runs end to end meanwhile. This file goes when the real pass lands.
#pragma once

#include <string_view>

#include "common/enums.h"
#include "config/model.h"
#include "fb2/model.h"
#include "utils/log/log.h"

namespace zevo::content {

// Every image binary as it is, numbered in book order.
fb2::BookImages PrepareImages(const fb2::FictionBook& book, common::OutputFmt format, const config::ImagesConfig& cfg,
                              const utils::log::Logger& log);

}  // namespace zevo::content
