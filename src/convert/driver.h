// The conversion driver's parts: the run over a chosen writer table, the road of one
// book, and the run settings that Run derives from the command line. Run (run.h) is
// RunWith over the built-in writers.
#pragma once

#include <string>

#include "common/context.h"
#include "common/enums.h"
#include "common/error.h"
#include "config/model.h"
#include "convert/run.h"
#include "convert/sources.h"
#include "convert/writers.h"
#include "utils/log/log.h"

namespace zevo::convert {

// The convert action with the given writers.
common::Status RunWith(const common::Context& ctx, const Options& opts, const WriterTable& writers);

// One book's road: preparation, output path, existence test, folder, temporary file,
// writer, publication, the debug report, and one summary record. Every failure, a
// panic or an escaped exception included ("conversion panic: <what>"), becomes the
// book's error; the temporary file and (without a debug report) the work directory
// are removed on every way out, the temporary file first.
common::Status ProcessBook(const common::Context& ctx, BookSource& book, common::OutputFmt format,
                           const WriterTable& writers, const utils::log::Logger& log);

// Settles the KFX compression for format: for kfx and azw8 the command line's value
// ("none" or "lzma" exactly) replaces the configured one and CompressionSource says
// where it came from ("cli", "configuration", "default"); other formats ignore a
// given value with a warning.
common::Status ConfigureKFXCompression(const Options& opts, common::OutputFmt format, config::DocumentConfig& cfg,
                                       const utils::log::Logger& log);

// The cover used when a book needs a generated one: the configured file's bytes, the
// built-in SVG for pdf, else the built-in SVG drawn to the screen size on white and
// written as a JPEG whose JFIF density is the screen dpi.
common::Result<std::string> MakeDefaultCover(const config::DocumentConfig& cfg, common::OutputFmt format);

// The image settings of a Kindle run with the built-in configuration, which the
// ready-made Kindle cover (state::PreparedKindleCover) was made with: a Kindle run with
// exactly these takes it instead of drawing and preparing the cover itself.
const config::ImagesConfig& PreparedCoverSettings();

// The default stylesheet: the file named by stylesheet_path, else the built-in one.
common::Result<std::string> MakeDefaultStyle(const config::DocumentConfig& cfg, const utils::log::Logger& log);

}  // namespace zevo::convert
