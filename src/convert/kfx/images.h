// Image resources of a KFX book: which prepared images take part, their numbers and
// names, the external-resource ($164) and raw-media ($417) fragment pairs, the table the
// content reads (image id to resource name, pixel size and vector artwork), and the
// pruning of resources no content names.
//
// One counter per book numbers the images in ascending byte order of their ids; image
// n is named "e" + base36(n) and stored at "resource/rsrc" + base36(n). The number is
// taken before SVG handling, so an SVG kept as vector artwork, or dropped, leaves a gap.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/enums.h"
#include "config/model.h"
#include "content/images.h"
#include "convert/kfx/model/fragment.h"
#include "convert/kfx/model/images.h"
#include "fb2/model.h"
#include "utils/log/log.h"

namespace zevo::convert::kfx {

using UsedImageIDs = std::set<std::string, std::less<>>;

// The ids (no "#") of the images the book shows: the first cover-page image, the
// vignettes, and every image of every body in reading order. The book annotation is
// walked only when withAnnotation is set (the generated annotation page shows it).
// withAlt, when given, receives the ids of those shown at least once with an
// alternative text.
UsedImageIDs collectUsedImageIDs(const fb2::FictionBook& book, bool withAnnotation, UsedImageIDs* withAlt = nullptr);

struct ImageResources {
    std::vector<model::Fragment> External;  // $164, in number order
    std::vector<model::Fragment> Raw;       // $417, in the same order
    model::imageResourceInfoByID Info;
};

// The resources of the prepared images. SVGs become vector artwork (no fragments) unless
// the image is the cover, rasterize_svg or remove_transparency is on, or compilation
// fails; those are rasterised for format. Images of any other format are skipped.
ImageResources buildImageResourceFragments(const content::BookImages& images, std::string_view coverID,
                                           const config::ImagesConfig& cfg, common::OutputFmt format,
                                           const utils::log::Logger& log);

std::string makeResourceName(std::int64_t n);
std::string makeResourceLocation(std::int64_t n);

// $285 for JPEG, $284 PNG, $286 GIF (the type trimmed, any case), else -1.
model::KFXSymbol imageFormatSymbol(std::string_view mime);
// "image/jpg", "image/png", "image/gif" for the three formats, else "".
std::string_view formatMIME(model::KFXSymbol format);

// The $164 struct without $175; $422 and $423 only above 0.
model::StructValue NewExternalResource(std::string location, model::KFXSymbol format, std::string mime,
                                       std::int64_t width, std::int64_t height);

// Every resource name a $175 field of the content names.
std::set<std::string, std::less<>> collectReferencedResourceNames(const model::FragmentList* content);
// The same for one value, added to out.
void CollectResourceNames(const model::Value& v, std::set<std::string, std::less<>>& out);

// Keeps the resources named in referenced (and their raw media), in list order; nothing
// at all when referenced is empty.
ImageResources filterImageResources(std::vector<model::Fragment> external, std::vector<model::Fragment> raw,
                                    model::imageResourceInfoByID info,
                                    const std::set<std::string, std::less<>>& referenced);

// One more than the largest location number among the raw media (1 when none).
std::int64_t nextResourceLocationIndex(const std::vector<model::Fragment>& raw);
// The base-36 number after "resource/rsrc" (either case), else 0.
std::int64_t resourceLocationIndex(std::string_view location);

}  // namespace zevo::convert::kfx
