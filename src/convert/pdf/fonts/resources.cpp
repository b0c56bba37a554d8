/*
 * Builds the five PDF objects of each used font and brings the laid-out text into line with them.
 * preparePDFFontResources sorts the used keys, hands out object ids and embeds each font as a
 * subset or whole, keeping a map from laid-out glyph ids to the ids in the embedded program.
 * assignPDFFontResourceNames must then apply that map to the pages once, before their text is
 * encoded, since a second pass could map new ids again. writePDFFontObjects finally writes the
 * objects under the ids they refer to each other by.
 */
#include "convert/pdf/fonts/resources.h"

#include <algorithm>

#include "common/utf8.h"
#include "convert/pdf/docwriter/flate.h"
#include "convert/pdf/fonts/subset.h"

namespace zevo::convert::pdf::fonts {

using common::Fail;
using common::Failf;
using common::Result;
using common::Status;
using docwriter::Array;
using docwriter::Dict;
using docwriter::HexString;
using docwriter::Integer;
using docwriter::Name;
using docwriter::Ref;

namespace {

// Entries of one bfchar block of the ToUnicode map.
constexpr std::size_t kToUnicodeBlock = 100;

Ref ref(std::int64_t id) { return Ref{id, 0}; }

// A font-unit metric in glyph space (thousandths of an em), rounded half away from
// zero, so that a face of 1000 units per em keeps its values exactly.
std::int64_t glyphSpace(int v, int unitsPerEm) {
    // A zero or negative unitsPerEm returns the value unscaled, which also keeps the division
    // below from dividing by zero.
    if (unitsPerEm <= 0 || unitsPerEm == 1000) return v;
    std::int64_t n = std::int64_t(v) * 1000, h = unitsPerEm / 2;
    // Integer division truncates toward zero, so a negative value is negated first to round like a
    // positive one. With 2048 units per em, -483 gives (483000 + 1024) / 2048 = 236, hence -236.
    return n < 0 ? -((-n + h) / unitsPerEm) : (n + h) / unitsPerEm;
}

}  // namespace

// Within a family the order is regular, italic, bold, bold italic. It decides the F names and the
// object numbers, so changing it changes the output.
int comparePDFFontKeys(const pdfFontKey& a, const pdfFontKey& b) {
    if (int c = a.Family.compare(b.Family); c != 0) return c < 0 ? -1 : 1;
    if (a.Bold != b.Bold) return a.Bold ? 1 : -1;
    if (a.Italic != b.Italic) return a.Italic ? 1 : -1;
    return 0;
}

// Source comes first because it can hold several characters for one glyph, where Rune holds one.
// An empty result keeps the glyph out of the ToUnicode map.
std::string glyphUnicodeText(const model::shapedGlyph& g) {
    if (!g.Source.empty()) return g.Source;
    if (g.Rune != 0) return common::utf8::Encode(g.Rune);
    return "";
}

std::string utf16BEHexString(std::string_view text) {
    std::string out;
    auto unit = [&](std::uint32_t u) { out += fmt::format("{:04X}", u); };
    for (std::size_t i = 0, n = 0; i < text.size(); i += n) {
        std::uint32_t r = common::utf8::Decode(text, i, n);
        if (r > 0xFFFF) {
            // Above U+FFFF the code point becomes a surrogate pair: U+1F600 less 0x10000 is
            // 0xF600, whose upper bits give D83D and lower ten bits DE00.
            r -= 0x10000;
            unit(0xD800 + (r >> 10));
            unit(0xDC00 + (r & 0x3FF));
        } else {
            unit(r);
        }
    }
    return out;
}

// Used for a font embedded whole, where glyph ids serve as CIDs unchanged. Ids arrive in ascending
// order, so the hint at the end makes each insertion cheap.
pdfCIDMap identityCIDMap(const pdfGlyphMap& used) {
    pdfCIDMap m;
    for (const auto& [id, g] : used) m.emplace_hint(m.end(), id, id);
    return m;
}

Dict cidSystemInfo(std::string_view registry, std::string_view ordering) {
    return Dict{{"Ordering", HexString{std::string(ordering)}},
                {"Registry", HexString{std::string(registry)}},
                {"Supplement", Integer{0}}};
}

Array intArray(std::initializer_list<std::int64_t> values) {
    Array a;
    for (auto v : values) a.Items.emplace_back(Integer{v});
    return a;
}

// Hashes the name and the glyph ids into the six capital letters and plus sign that PDF asks of a
// subset font's name. The same font with the same glyphs gets the same tag on every run, while
// another set of glyphs normally gets another one. Unsigned arithmetic makes the overflow in the
// hash well defined.
std::string subsetPDFFontName(std::string_view postScriptName, const pdfGlyphMap& used) {
    std::uint32_t h = 2166136261u;
    auto feed = [&h](std::string_view s) {
        for (unsigned char c : s) h = (h ^ c) * 16777619u;
    };
    feed(postScriptName);
    for (const auto& [id, g] : used) feed(fmt::format(":{:04X}", id));  // ascending ids
    std::string tag(6, 'A');
    for (char& c : tag) {
        // Takes base-26 digits from the low end: h = 27 gives B, then B, then four times A, so the
        // name starts with BBAAAA+.
        c = static_cast<char>('A' + h % 26);
        h /= 26;
    }
    return tag + "+" + std::string(postScriptName);
}

// Writes each CID followed by an array of its one width, such as 3 [500] 4 [600]. The ids in used
// must already be those of the embedded program. Widths go out as stored, without the scaling that
// the descriptor's metrics get.
Array widthsArray(const pdfGlyphMap& used) {
    Array w;
    w.Items.reserve(used.size() * 2);
    for (const auto& [id, g] : used) {
        w.Items.emplace_back(Integer{id});
        w.Items.emplace_back(intArray({g.Width}));
    }
    return w;
}

std::string toUnicodeCMap(const pdfGlyphMap& used) {
    std::vector<std::pair<std::uint16_t, std::string>> entries;
    // Entries are gathered before any output because each block has to state its count up front,
    // and glyphs without text must not be counted.
    for (const auto& [id, g] : used)
        if (auto text = glyphUnicodeText(g); !text.empty()) entries.emplace_back(id, std::move(text));
    std::string out =
        "/CIDInit /ProcSet findresource begin\n"
        "12 dict begin\n"
        "begincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /ZEVOToUnicode def\n"
        "/CMapType 2 def\n"
        "1 begincodespacerange\n"
        "<0000> <FFFF>\n"
        "endcodespacerange\n";
    // With 250 entries this writes blocks of 100, 100 and 50; with none it writes no block. Codes
    // have four hex digits to match the two-byte codespace above.
    for (std::size_t i = 0; i < entries.size(); i += kToUnicodeBlock) {
        std::size_t n = std::min(kToUnicodeBlock, entries.size() - i);
        out += fmt::format("{} beginbfchar\n", n);
        for (std::size_t k = i; k < i + n; ++k)
            out += fmt::format("<{:04X}> <{}>\n", entries[k].first, utf16BEHexString(entries[k].second));
        out += "endbfchar\n";
    }
    out +=
        "endcmap\n"
        "CMapName currentdict /CMap defineresource pop\n"
        "end\n"
        "end\n";
    return out;
}

// A glyph missing from the map is an error here, because its width and text would otherwise be
// filed under an id that means another glyph in the subset. remapShapedTextGlyphIDs is laxer and
// keeps such an id.
Result<pdfGlyphMap> remapUsedGlyphsToCIDs(const pdfGlyphMap& used, const pdfCIDMap& cidMap) {
    pdfGlyphMap out;
    for (const auto& [id, g] : used) {
        auto it = cidMap.find(id);
        if (it == cidMap.end()) return Failf("used glyph {} is missing from subset CID map", id);
        model::shapedGlyph copy = g;
        // Put receives just the glyph, so the new id has to be set on it beforehand.
        copy.GlyphID = it->second;
        out.Put(copy);
    }
    return out;
}

void remapShapedTextGlyphIDs(model::shapedText& text, const pdfCIDMap& cidMap) {
    // An empty map is what assignPDFFontResourceNames passes for a key without a resource; the
    // text then stays as it was.
    if (cidMap.empty()) return;
    auto mapped = [&](std::uint16_t id) {
        auto it = cidMap.find(id);
        return it == cidMap.end() ? id : it->second;
    };
    // Glyph 0 and glyphs marked as missing keep their ids.
    for (auto& g : text.Glyphs)
        if (g.GlyphID != 0 && g.Missing == model::pdfMissingGlyphNone) g.GlyphID = mapped(g.GlyphID);
    // Old and new ids can overlap, for example 3 to 1 while 1 goes to 2, so the map is rebuilt
    // aside instead of being edited in place.
    pdfGlyphMap used;
    for (const auto& [id, g] : text.Used) {
        model::shapedGlyph copy = g;
        copy.GlyphID = mapped(id);
        used.Put(copy);
    }
    text.Used = std::move(used);
}

// Adapts the glyph map to the span overload, which the explicit span selects. The flag in the
// result tells whether a subset was made; when it is false, the caller embeds the full program.
Result<std::pair<trueTypeFontSubset, bool>> subsetTrueTypeFont(std::string_view font, const pdfGlyphMap& used) {
    std::vector<subsetGlyph> glyphs;
    glyphs.reserve(used.size());
    for (const auto& [id, g] : used) glyphs.push_back({id, static_cast<std::int32_t>(g.Rune)});
    return subsetTrueTypeFont(font, std::span<const subsetGlyph>(glyphs));
}

// Name, program, CID map and encoded glyphs start out as for a font embedded whole. A successful
// subset replaces all four together, since the widths, the ToUnicode map and the page text must
// use the ids of the very program that is embedded. An empty used map is an error, so callers have
// to filter those out.
Result<fontObjects> fontResourceObjects(const builtinFontFace* face, const pdfGlyphMap& used, const fontObjectIDs& ids) {
    if (!face || !face->Data) return Failf("font face is required");
    if (used.empty()) return Failf("at least one used glyph is required");
    auto info = pdfFontProgram(*face->Data);
    if (!info) return Fail(common::Wrapf(info.error(), "classify font program {}", face->PostScriptName));

    fontObjects o;
    std::string fontName = face->PostScriptName;
    std::string_view program = *face->Data;
    o.CIDMap = identityCIDMap(used);
    pdfGlyphMap encoded = used;
    // Declared outside the branch because program may become a view of subset.Data, which has to
    // live until the bytes are copied into FontFileData.
    trueTypeFontSubset subset;
    if (info->TrueTypeOutlines && allowPDFTrueTypeSubsetting(*face)) {
        auto res = subsetTrueTypeFont(*face->Data, used);
        if (!res) return Fail(common::Wrapf(res.error(), "subset TrueType font {}", face->PostScriptName));
        if (res->second) {
            subset = std::move(res->first);
            fontName = subsetPDFFontName(face->PostScriptName, used);
            // The map's keys are the original ids, so it is applied to used, and the result feeds
            // both widthsArray and toUnicodeCMap.
            auto remapped = remapUsedGlyphsToCIDs(used, subset.GlyphMap);
            if (!remapped)
                return Fail(common::Wrapf(remapped.error(), "remap TrueType subset glyphs for {}", face->PostScriptName));
            encoded = std::move(*remapped);
            program = subset.Data;
            o.CIDMap = subset.GlyphMap;
        }
    }
    o.FontFileData = std::string(program);

    // The descriptor's metrics are in glyph space (thousandths of an em).
    auto glyphSpace = [&](int v) { return fonts::glyphSpace(v, face->UnitsPerEm); };
    // Identity-H makes the two-byte codes in the page text the CIDs themselves, which is why that
    // text has to be remapped after subsetting. BaseFont here and in the CIDFont must agree with
    // FontName in the descriptor.
    o.Type0Font = Dict{{"BaseFont", Name{fontName}},
                       {"DescendantFonts", Array{ref(ids.CIDFont)}},
                       {"Encoding", Name{"Identity-H"}},
                       {"Subtype", Name{"Type0"}},
                       {"ToUnicode", ref(ids.ToUnicode)},
                       {"Type", Name{"Font"}}};
    o.CIDFont = Dict{{"BaseFont", Name{fontName}},
                     {"CIDSystemInfo", cidSystemInfo("Adobe", "Identity")},
                     {"DW", Integer{1000}},
                     {"FontDescriptor", ref(ids.FontDescriptor)},
                     {"Subtype", Name{info->CIDFontSubtype}},
                     {"Type", Name{"Font"}},
                     {"W", widthsArray(encoded)}};
    // With the identity map a CID is used directly as the glyph index in the embedded program.
    if (info->CIDToGIDMapIdentity) o.CIDFont.Set("CIDToGIDMap", Name{"Identity"});
    // Ascent, cap height, descent and bounding box are scaled. Flags and the italic angle are not
    // lengths and go out as they are.
    o.FontDescriptor = Dict{{"Ascent", Integer{glyphSpace(face->Ascent)}},
                            {"CapHeight", Integer{glyphSpace(face->CapHeight)}},
                            {"Descent", Integer{glyphSpace(face->Descent)}},
                            {"Flags", Integer{face->Flags}},
                            {"FontBBox", intArray({glyphSpace(face->BBox[0]), glyphSpace(face->BBox[1]),
                                                   glyphSpace(face->BBox[2]), glyphSpace(face->BBox[3])})},
                            {"FontName", Name{fontName}},
                            {"ItalicAngle", Integer{face->ItalicAngle}},
                            {"StemV", Integer{80}},
                            {"Type", Name{"FontDescriptor"}}};
    // The key under which the descriptor refers to the font file depends on the kind of font
    // program, so it comes from the classification.
    o.FontDescriptor.Set(info->FontFileKey, ref(ids.FontFile));
    // Length1 is the size of the program before compression, so it is taken here, ahead of
    // compressedPDFStream.
    if (info->FontFileLength1) o.FontFile.Set("Length1", Integer{static_cast<std::int64_t>(o.FontFileData.size())});
    if (!info->FontFileSubtype.empty()) o.FontFile.Set("Subtype", Name{info->FontFileSubtype});
    o.ToUnicode = toUnicodeCMap(encoded);
    return o;
}

Result<std::vector<pdfFontResource>> preparePDFFontResources(const pdfFontRegistry* registry,
                                                             const model::pdfUsedGlyphs& used,
                                                             std::int64_t& nextObjectID) {
    // Holds pointers to the entries of used, which is not changed here. Sorting them makes names
    // and object numbers independent of the order in which used iterates.
    std::vector<const model::pdfUsedGlyphs::value_type*> keys;
    for (const auto& entry : used)
        if (!entry.second.empty()) keys.push_back(&entry);
    std::sort(keys.begin(), keys.end(),
              [](const auto* a, const auto* b) { return comparePDFFontKeys(a->first, b->first) < 0; });
    std::vector<pdfFontResource> out;
    out.reserve(keys.size());
    for (const auto* entry : keys) {
        auto face = resolvePDFFontFace(registry, entry->first);
        if (!face) return Fail(face.error());
        // Each font takes five consecutive ids: starting from 10 it gets 10 to 14 and leaves 15
        // for the next. The counter has already moved on if building the objects then fails.
        std::int64_t n = nextObjectID;
        nextObjectID += 5;
        fontObjectIDs ids{n, n + 1, n + 2, n + 3, n + 4};
        auto objects = fontResourceObjects(&*face, entry->second, ids);
        if (!objects) return Fail(objects.error());
        pdfFontResource r;
        r.Key = entry->first;
        r.Name = fmt::format("F{}", out.size() + 1);
        // This reads the face's data and so has to run before the face is moved into the resource;
        // likewise the CID map is copied before the objects are moved.
        if (auto info = pdfFontProgram(*face->Data)) r.OpenTypeFontFile = info->FontFileSubtype == "OpenType";
        r.Face = std::move(*face);
        r.Used = entry->second;
        r.CIDMap = objects->CIDMap;
        r.Objects = std::move(*objects);
        r.IDs = ids;
        out.push_back(std::move(r));
    }
    return out;
}

// A font file stream with subtype OpenType needs PDF 1.6, so one such font raises the version for
// the whole document. Without any, or with no fonts, it stays at 1.4.
std::string_view pdfFontResourcesVersion(const std::vector<pdfFontResource>& resources) {
    bool openType = std::any_of(resources.begin(), resources.end(), [](const auto& r) { return r.OpenTypeFontFile; });
    return openType ? "1.6" : "1.4";
}

void assignPDFFontResourceNames(std::vector<model::pdfPage>& pages, const std::vector<pdfFontResource>& resources) {
    std::map<pdfFontKey, const pdfFontResource*> byKey;
    for (const auto& r : resources) byKey.emplace(r.Key, &r);
    // Static, so that the pointer returned for an unknown key stays valid. Such a key gets an
    // empty name and leaves its glyph ids alone.
    static const pdfCIDMap kNone;
    auto find = [&](const pdfFontKey& key) -> std::pair<std::string, const pdfCIDMap*> {
        auto it = byKey.find(key);
        if (it == byKey.end()) return {"", &kNone};
        return {it->second->Name, &it->second->CIDMap};
    };
    for (auto& page : pages) {
        for (auto& line : page.Lines) {
            auto [name, map] = find(line.FontKey);
            line.FontName = name;
            // When a line has fragments, their texts are remapped one by one, each with the map of
            // its own font, and the line's own text keeps its old ids.
            if (line.Fragments.empty()) remapShapedTextGlyphIDs(line.Text, *map);
            for (auto& frag : line.Fragments) {
                auto [fname, fmap] = find(frag.FontKey);
                frag.FontName = fname;
                remapShapedTextGlyphIDs(frag.Text, *fmap);
            }
        }
    }
}

Result<std::pair<Dict, std::string>> compressedPDFStream(const Dict& dict, std::string_view data) {
    auto compressed = docwriter::flateStream(data);
    if (!compressed) return Fail(compressed.error());
    // Filter is set on a copy, so the resource's dictionary stays as it was and can be written
    // again.
    Dict d = dict;
    d.Set("Filter", Name{"FlateDecode"});
    return std::pair{std::move(d), std::move(*compressed)};
}

// Stops at the first failure, with the objects before it already handed to the writer. Both
// streams are compressed here, one resource at a time, so compressed copies of all the fonts are
// not held at once.
Status writePDFFontObjects(docwriter::Writer& writer, const std::vector<pdfFontResource>& resources) {
    for (const auto& r : resources) {
        if (auto st = writer.Object(r.IDs.Type0Font, r.Objects.Type0Font); !st) return st;
        if (auto st = writer.Object(r.IDs.CIDFont, r.Objects.CIDFont); !st) return st;
        if (auto st = writer.Object(r.IDs.FontDescriptor, r.Objects.FontDescriptor); !st) return st;
        auto file = compressedPDFStream(r.Objects.FontFile, r.Objects.FontFileData);
        if (!file) return Fail(common::Wrapf(file.error(), "compress font file stream {}", r.Face.PostScriptName));
        if (auto st = writer.StreamObject(r.IDs.FontFile, file->first, file->second); !st) return st;
        auto cmap = compressedPDFStream(Dict{}, r.Objects.ToUnicode);
        if (!cmap) return Fail(common::Wrapf(cmap.error(), "compress ToUnicode stream {}", r.Face.PostScriptName));
        if (auto st = writer.StreamObject(r.IDs.ToUnicode, cmap->first, cmap->second); !st) return st;
    }
    return {};
}

}  // namespace zevo::convert::pdf::fonts
