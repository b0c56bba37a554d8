// Reads arbitrary bytes as an FB2 book: the XML layer, then the model, then the dump.
#include <cstdint>
#include <string>

#include "fb2/read.h"
#include "xml/read.h"
#include "xml/write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zevo;
    static const xml::EntityTable* entities = *xml::HTMLEntities();
    xml::ReadOptions opts;
    opts.entities = entities;
    opts.max_depth = fb2::XMLMaxDepth;
    opts.charset = [](std::string_view, std::string_view in) -> common::Result<std::string> { return std::string(in); };
    auto doc = xml::Read(std::string(reinterpret_cast<const char*>(data), size), opts);
    if (!doc) return 0;
    xml::ToString(*doc);
    static const std::vector<std::string> names = {"notes", "comments"};
    auto book = fb2::ParseBookXML(&*doc, names, {});
    if (book) (*book)->String();
    return 0;
}
