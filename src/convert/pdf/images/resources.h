// Image XObjects: one per image that some page draws, made after the last layout and
// written after the other objects.
//
// Until images are built in, no resource is made (pages then draw no image).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/error.h"
#include "convert/pdf/docwriter/writer.h"
#include "convert/pdf/model/document.h"
#include "convert/pdf/model/pages.h"

namespace zevo::convert::pdf::images {

struct pdfImageResource {
    std::int64_t ObjectID = 0;
    std::string Name;      // "Im%d" with the image's position among the sorted used ids
    docwriter::Dict Dict;  // the stream dictionary
    std::string Data;      // the stream data, written as they stand
};

// Image id to its resource, in ascending byte order of the ids.
using pdfImageResources = std::map<std::string, pdfImageResource, std::less<>>;

// The resources of the images the pages draw; one object number each from
// nextObjectID.
common::Result<pdfImageResources> preparePDFImageResources(const model::pdfDocumentSpec& doc,
                                                           const std::vector<model::pdfPage>& pages,
                                                           std::int64_t& nextObjectID);
// Writes every resource as a stream object, in ascending order of image id.
common::Status writePDFImageObjects(docwriter::Writer& writer, const pdfImageResources& resources);

}  // namespace zevo::convert::pdf::images
