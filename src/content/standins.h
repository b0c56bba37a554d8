// Temporary stand-ins for the passes that are still being finished elsewhere (the
// book stylesheets, image preparation). Each has the signature of the real pass and
// leaves the book as it is, so that preparation runs end to end meanwhile. This file
// goes when the real passes land.
#pragma once

#include <string_view>

#include "common/enums.h"
#include "config/model.h"
#include "fb2/model.h"
#include "utils/log/log.h"

namespace zevo::content {

void NormalizeStylesheets(fb2::FictionBook& book, std::string_view book_dir, std::string_view default_css,
                          const utils::log::Logger& log);
// Every image binary as it is, numbered in book order.
fb2::BookImages PrepareImages(const fb2::FictionBook& book, common::OutputFmt format, const config::ImagesConfig& cfg,
                              const utils::log::Logger& log);

}  // namespace zevo::content
