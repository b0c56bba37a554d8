// The image resources as the content sees them: per image id (the binary id without
// "#") the resource name ("e" plus base 36), the pixel size for layout and, for an SVG
// compiled into vector artwork, the artwork.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "convert/kfx/model/value.h"

namespace zevo::content {
struct BookImage;
}

namespace zevo::convert::kfx::model {

// One SVG compiled into Kindle vector graphics.
struct kvgArtwork {
    double Width = 0, Height = 0;      // the view box
    std::vector<StructValue> Shapes;   // one shape per path, in the reader's order
    std::shared_ptr<const content::BookImage> Source;  // the prepared image it was compiled from
    std::string ImageID;               // the binary id
    std::string Location;              // "resource/rsrc" plus base 36, reserved for the image
};

struct imageResourceInfo {
    std::string ResourceName;
    std::int64_t Width = 0, Height = 0;
    std::shared_ptr<const kvgArtwork> Vector;  // none for raster resources
};

// Holds only images that have a resource; its iteration order means nothing.
using imageResourceInfoByID = std::unordered_map<std::string, imageResourceInfo>;

}  // namespace zevo::convert::kfx::model
