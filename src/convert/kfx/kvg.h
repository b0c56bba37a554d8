// Kindle vector graphics: SVG artwork compiled into KVG shapes, and the image entries of
// the content that show such artwork rewritten as KVG entries. An entry with an
// alternative text shows a raster of the artwork instead (made once per resource).
#pragma once

#include <exception>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "common/enums.h"
#include "common/error.h"
#include "config/model.h"
#include "content/images.h"
#include "convert/kfx/images.h"
#include "convert/kfx/model/fragment.h"
#include "convert/kfx/model/images.h"
#include "utils/images/vector_svg.h"
#include "utils/log/log.h"

namespace zevo::convert::kfx {

// The artwork of an SVG: one shape per path of the scene. The errors wrap
// utils::images::ErrUnsupportedSVG for what KVG cannot draw (a view box rounding to
// zero, an even-odd fill, a transform that is neither a scale nor a pure rotation), or
// are the reader's own.
common::Result<model::kvgArtwork> compileKVGArtwork(std::string_view svg);

// The path as KVG numbers: each command's code (0 move, 1 line, 2 quadratic, 3 cubic,
// 4 close) and its coordinates at 1/64.
std::vector<double> kvgPath(const std::vector<std::int32_t>& path);

// An ARGB colour integer: alpha round(256 x opacity x A / 255) - 1 within 0..255 (halves
// away from zero), then the colour's red, green and blue.
std::int64_t kvgARGB(const utils::images::SVGColor& c, double opacity);

// Turns every double inside v (struct fields and list elements, recursively) into the
// decimal of its shortest plain text; a value that is not finite fails.
common::Status kvgDecimalValues(model::Value& v);

struct LoweredArtwork {
    std::vector<model::Fragment> External;  // raster fallbacks, $164
    std::vector<model::Fragment> Raw;       // and their $417
};

// The rasters of the artwork the book shows with an alternative text, made on a thread
// of their own while the content is built, for lowering to take instead of making them
// itself. Each is made as lowering makes one; what its making logs is kept and told to
// lowering's logger when it is taken, so the log reads as if it were made then. One
// that is never taken is dropped. The artwork, cfg and log must outlive this.
class ArtworkRasters {
public:
    ArtworkRasters() = default;
    // shownWithAlt: ids of images shown with an alternative text somewhere.
    ArtworkRasters(const model::imageResourceInfoByID& images, const UsedImageIDs& shownWithAlt,
                   const config::ImagesConfig& cfg, common::OutputFmt format, const utils::log::Logger& log);
    ArtworkRasters(const ArtworkRasters&) = delete;
    ArtworkRasters& operator=(const ArtworkRasters&) = delete;
    ~ArtworkRasters();

    // The raster of the artwork of this resource, once made (waiting for it), with its
    // log entries told to log; nullptr when none was made ahead. An exception its
    // making threw is thrown here.
    std::shared_ptr<const content::BookImage> Take(std::string_view resourceName, const utils::log::Logger& log);

private:
    struct Job;
    void Wait();

    std::vector<std::unique_ptr<Job>> jobs_;  // by resource name
    std::thread thread_;
};

// Rewrites, in the content fragments, every image entry of vector artwork as a KVG entry,
// or, when it carries an alternative text, keeps it naming a raster of the artwork
// (taken from ahead when it has it).
LoweredArtwork lowerKVGArtwork(const model::FragmentList& content, const model::imageResourceInfoByID& images,
                               const config::ImagesConfig& cfg, common::OutputFmt format,
                               const utils::log::Logger& log, ArtworkRasters* ahead = nullptr);

}  // namespace zevo::convert::kfx
