// A container holding a fragment of each kind the writer makes (metadata, document
// data, section, storyline, text, style, resource, raw media and font, fonts, anchor,
// container, an unnamed fragment), with format capabilities and an extra kfxgen entry.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "convert/kfx/container/container.h"
#include "convert/kfx/model/numbers.h"

namespace zevo::convert::kfx::container::testing {

// Builds the same container from fixed values on each call and returns it unwritten, so callers
// can add fragments or prepare records first. The fragments refer to each other by name: section
// c0 to storyline l1, which in turn names style s1J, text content_1 and resource e1. These names
// get their ids only when the container is written. The golden summary is compared with the whole
// text, so a change to a value here can require its expected file to be rewritten.
inline container::Container SampleContainer() {
    using namespace model;
    container::Container c = container::NewContainer();
    // Writing also puts this id into the kfxgen metadata, as the value of kfxgen_acr.
    c.ContainerID = "CR!GOLDEN";
    c.GeneratorPkg = "1.0";
    // An entry the writer does not make itself, with a line break inside the value.
    c.KfxgenExtra["a_extra"] = "line\nbreak";
    // Keys given as text: "$492" is written as symbol id 492, while "version" is one of Ion's
    // system symbols.
    c.FormatCapabilities = ListValue{StringStruct{{"$492", "kfxgen.textBlock"}, {"version", 1}},
                                     StringStruct{{"$492", "kfxgen.positionMaps"}, {"version", 2}}};
    auto add = [&](Fragment f) {
        // This header uses no test assertions, so a refused fragment stops the program rather than
        // returning a sample with a piece missing.
        if (!c.Fragments.Add(std::move(f))) std::abort();
    };
    add(NewRootFragment(
        SymBookMetadata,
        StructValue().SetList(
            SymCatMetadata,
            ListValue{StructValue()
                          .SetString(SymCategory, "kindle_title_metadata")
                          .SetList(SymMetadata, ListValue{StructValue().SetString(SymKey, "title").SetString(
                                                    SymValue, "Golden")})})));
    // max_id matches the highest SymUniqueID used below: 1000 in the page template, 1001 for the
    // text entry and 1002 for the image. Keep it in step when adding entries.
    add(NewRootFragment(SymDocumentData, StringStruct{{"$16", DimensionValue(1, SymUnitEm)},
                                                      {"$42", DimensionValue(1.2, SymUnitEm)},
                                                      {"$169", ListValue{StructValue().Set(
                                                                   SymReadOrderName, SymDefault)}},
                                                      {"max_id", 1002}}));
    add(NewNamedFragment(SymSection, "c0",
                         StructValue()
                             .Set(SymSectionName, SymbolByNameValue{"c0"})
                             .SetList(SymPageTemplates, ListValue{StructValue()
                                                                      .SetInt(SymUniqueID, 1000)
                                                                      .SetSymbol(SymType, SymText)
                                                                      .Set(SymStoryName, SymbolByNameValue{"l1"})})));
    // One text entry and one image entry. The empty alt text is still a field of its own, which
    // differs from leaving it out.
    add(NewNamedFragment(
        SymStoryline, "l1",
        StructValue()
            .Set(SymStoryName, SymbolByNameValue{"l1"})
            .SetList(SymContentList,
                     ListValue{StructValue()
                                   .SetInt(SymUniqueID, 1001)
                                   .SetSymbol(SymType, SymText)
                                   .Set(SymStyle, SymbolByNameValue{"s1J"})
                                   .Set(SymContent, StringStruct{{"name", SymbolByNameValue{"content_1"}}, {"$403", 0}}),
                               StructValue()
                                   .SetInt(SymUniqueID, 1002)
                                   .SetSymbol(SymType, SymImage)
                                   .Set(SymResourceName, SymbolByNameValue{"e1"})
                                   .SetString(SymAltText, "")})));
    // The quotes, line break and é cover both the characters that the text forms escape and one
    // that they leave alone.
    add(NewNamedFragment(SymContent, "content_1",
                         StringStruct{{"name", SymbolByNameValue{"content_1"}},
                                      {"$146", ListValue{"Hello, \"golden\" book\n", "é"}}}));
    ListValue hints;
    // Six hints are one more than the tree form keeps on a line, so the summary shows this list
    // with its count and one line per element.
    for (int i = 0; i < 6; ++i) hints.AddSymbol(SymTreatAsTitle);
    // The style also holds an empty list and an empty struct, which the tree form prints as [] and
    // {}.
    add(NewNamedFragment(SymStyle, "s1J",
                         StructValue()
                             .Set(SymStyleName, SymbolByNameValue{"s1J"})
                             .Set(SymFontSize, DimensionValue(1.5, SymUnitRem))
                             .SetSymbol(SymFontWeight, SymBold)
                             .Set(SymMarginTop, DimensionValue(0.07, SymUnitLh))
                             .SetList(SymLayoutHints, hints)
                             .SetList(SymStyleEvents, ListValue())
                             .SetStruct(SymPosition, StructValue())));
    // The location is plain text, not a symbol, and matches the name of the raw media fragment
    // added next.
    add(NewNamedFragment(SymExtResource, "e1",
                         StructValue()
                             .Set(SymResourceName, SymbolByNameValue{"e1"})
                             .SetSymbol(SymFormat, SymFormatJPG)
                             .SetString(SymLocation, "resource/rsrc1")
                             .SetInt(SymResourceWidth, 100)
                             .SetInt(SymResourceHeight, 50)));
    add(NewNamedFragment(SymRawMedia, "resource/rsrc1", RawValue{model::Bytes(std::string("\xff\xd8\xff\xe0", 4))}));
    add(NewRootFragment(SymFont, StructValue().SetString(SymFontFamily, "nav-X").SetString(SymLocation, "resource/rsrc2")));
    // A second root fragment of the same type, which the list must accept beside the first. No
    // fragment holds resource/rsrc3, and writing does not require one.
    add(NewRootFragment(SymFont, StructValue().SetString(SymFontFamily, "nav-Y").SetString(SymLocation, "resource/rsrc3")));
    // The bytes are a BlobValue here and a RawValue in the media fragment above; a raw fragment
    // takes either, but refuses a value that is not bytes.
    add(NewNamedFragment(SymRawFont, "resource/rsrc2", BlobValue{model::Bytes(std::string("OTTO"))}));
    add(NewNamedFragment(SymAnchor, "aEXT0",
                         StructValue()
                             .Set(SymAnchorName, SymbolByNameValue{"aEXT0"})
                             .SetString(SymURI, "https://example.com/?a=1&b=2")));
    // Numbers at their edges: both ends of int64, negative zero as a float and as a decimal, a
    // zero with an exponent, and INT64_MIN as a coefficient, whose magnitude does not fit in
    // int64. The explicit length 3 keeps the blob's leading zero byte, at which a plain literal
    // would end. In Ion a text of 14 bytes or more needs a separate length field. Symbol 852 is
    // the first local id, so it resolves only because the sample has local names.
    add(NewRootFragment(SymMetadata,
                        ListValue{-1, INT64_MIN, INT64_MAX, 0.0, -0.0, 0.1, 1e300, Decimal{0, 0, true},
                                  Decimal{-75, -2}, Decimal{0, -3}, Decimal{INT64_MIN, 400},
                                  BlobValue{model::Bytes(std::string("\0\x01\xff", 3))},
                                  "a text longer than fourteen bytes, é", KFXSymbol(5), KFXSymbol(852)}));
    // Stays in the fragment list, but the writer gives this type no directory row and no record.
    add(NewRootFragment(SymContainer, StructValue()));
    // Identified by number with an empty name. The id must be in the symbol table when the
    // container is written, or the write is refused.
    add(Fragment{SymAuxiliaryData, KFXSymbol(852), "", ListValue{true, 1.5, Value()}});
    return c;
}

}  // namespace zevo::convert::kfx::container::testing
