// Vector artwork: SVG compiled into KVG shapes (paths, colours, strokes, transforms and
// what is refused), and image entries of the content rewritten as KVG entries or kept
// naming a raster of the artwork when they carry an alternative text.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "content/images.h"
#include "convert/kfx/kvg.h"
#include "convert/kfx/model/numbers.h"
#include "utils/log/log.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;

namespace {

std::string SVG(std::string_view viewBox, std::string_view body) {
    // The quotes around the view box are split over the two raw literals, the first ending with
    // the opening quote and the second starting with the closing one. The root has no width or
    // height, so sizes can come only from the view box.
    return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox=")" + std::string(viewBox) + R"(">)" +
           std::string(body) + "</svg>";
}

// The parse result is dereferenced unchecked, so pass only texts that are valid decimals.
Value Dec(std::string_view text) { return *ion::ParseDecimal(text); }

ListValue Decs(std::initializer_list<std::string_view> texts) {
    ListValue l;
    for (auto t : texts) l.Add(Dec(t));
    return l;
}

StructValue OnlyShape(const std::string& svg) {
    auto art = compileKVGArtwork(svg);
    EXPECT_TRUE(art.has_value()) << (art ? "" : art.error().Message());
    // A fatal assertion cannot be used in a function that returns a value. The failure is recorded
    // instead and an empty struct returned, so the checks of the caller still run.
    if (!art || art->Shapes.size() != 1) {
        ADD_FAILURE() << "expected one shape";
        return {};
    }
    return art->Shapes[0];
}

}  // namespace

TEST(KVGCompile, PathColoursAndStroke) {
    const StructValue fill = OnlyShape(SVG("0 0 100 50", R"(<path d="M0 0 L10 0 Z" fill="red" fill-opacity="0.5"/>)"));
    EXPECT_EQ(fill.GetSymbol(SymType), SymShape);
    // The path is one flat list in which an operation number comes before its coordinates: 0 with
    // x and y for a move, 1 with x and y for a line, 4 alone for a close.
    EXPECT_EQ(fill.Get(SymPath), Value(Decs({"0", "0", "0", "1", "10", "0", "4"})));
    // The colour stays fully opaque because the fill opacity has a key of its own. The 64-bit
    // integer keeps a colour with its top bit set positive.
    EXPECT_EQ(fill.GetInt(SymFillColor), std::int64_t(0xFFFF0000));
    EXPECT_EQ(fill.Get(SymFillOpacity), Dec("0.5"));
    EXPECT_FALSE(fill.HasKey(SymStrokeColor));
    EXPECT_FALSE(fill.HasKey(SymTransform));  // the view box starts at the origin

    const StructValue stroke = OnlyShape(SVG(
        "0 0 100 50", R"(<path d="M0.5 0 L10 0" fill="none" stroke="blue" stroke-opacity="0.5" stroke-width="2" )"
                      R"(stroke-linecap="round" stroke-linejoin="bevel" stroke-dasharray="3 1" stroke-dashoffset="1"/>)"));
    // A missing fill is written out as the symbol none rather than by leaving the key away, and
    // its opacity is then dropped.
    EXPECT_EQ(stroke.GetSymbol(SymFillColor), SymNone);
    EXPECT_FALSE(stroke.HasKey(SymFillOpacity));
    EXPECT_EQ(stroke.Get(SymPath), Value(Decs({"0", "0.5", "0", "1", "10", "0"})));
    // A stroke has its opacity folded into the alpha of the colour, unlike a fill: 256 * 0.5 - 1 =
    // 127, which is 7F.
    EXPECT_EQ(stroke.GetInt(SymStrokeColor), std::int64_t(0x7F0000FF));
    EXPECT_EQ(stroke.Get(SymStrokeWidth), Dec("2"));
    EXPECT_EQ(stroke.GetSymbol(SymStrokeLinecap), SymRound);
    EXPECT_EQ(stroke.GetSymbol(SymStrokeLinejoin), SymBevel);
    // The join is a bevel, so a miter limit would have no meaning here.
    EXPECT_FALSE(stroke.HasKey(SymStrokeMiterLimit));
    EXPECT_EQ(stroke.Get(SymStrokeDasharray), Value(Decs({"3", "1"})));
    EXPECT_EQ(stroke.Get(SymStrokeDashOffset), Dec("1"));

    // A zero width draws no stroke; a miter join keeps a limit other than 4 only.
    const StructValue thin =
        OnlyShape(SVG("0 0 10 10", R"(<path d="M0 0 L1 1" fill="none" stroke="black" stroke-width="0"/>)"));
    // Zero width drops the whole stroke, colour included, and not just the width.
    EXPECT_FALSE(thin.HasKey(SymStrokeColor));
    EXPECT_FALSE(thin.HasKey(SymStrokeWidth));
    const StructValue miter = OnlyShape(
        SVG("0 0 10 10", R"(<path d="M0 0 L1 1" stroke="black" stroke-miterlimit="8" stroke-linecap="square"/>)"));
    EXPECT_EQ(miter.Get(SymStrokeMiterLimit), Dec("8"));
    EXPECT_EQ(miter.GetSymbol(SymStrokeLinecap), SymSquare);
    // Miter is the default join, so it gets no key even where its limit is written.
    EXPECT_FALSE(miter.HasKey(SymStrokeLinejoin));
}

TEST(KVGCompile, AlphaFormulas) {
    // The colour's own alpha scaled by 256/255 less one: 255, 0 and 128 stay as they are;
    // a stroke folds its opacity in.
    struct Case {
        std::uint8_t alpha;
        double opacity;
        std::int64_t argb;
    } cases[] = {{255, 1, 0xFF102030}, {0, 1, 0x00102030}, {128, 1, 0x80102030}, {255, 0.5, 0x7F102030},
                 {1, 1, 0x00102030},   {255, 0, 0x00102030}};
    // For alpha 255 and opacity 0.5 the result is 256 * 0.5 - 1 = 127. Alpha 128 gives about
    // 127.5, which rounds back to 128. Alpha 0 and opacity 0 would both give -1 and are held at 0.
    for (const auto& tc : cases)
        EXPECT_EQ(kvgARGB({0x10, 0x20, 0x30, tc.alpha}, tc.opacity), tc.argb) << int(tc.alpha) << " " << tc.opacity;
}

TEST(KVGCompile, TransformsAndViewBox) {
    const StructValue shifted = OnlyShape(SVG("10 20 100 50", R"(<path d="M0 0 L1 1"/>)"));
    // The six numbers are the matrix in SVG order with the translation last. A view box starting
    // at 10 20 is moved back to the origin by -10 -20.
    EXPECT_EQ(shifted.Get(SymTransform), Value(Decs({"1", "0", "0", "1", "-10", "-20"})));
    const StructValue scaled = OnlyShape(SVG("0 0 100 50", R"svg(<path d="M0 0 L1 1" transform="scale(2)"/>)svg"));
    EXPECT_EQ(scaled.Get(SymTransform), Value(Decs({"2", "0", "0", "2", "0", "0"})));
    const StructValue rotated = OnlyShape(SVG("0 0 100 50", R"svg(<path d="M0 0 L1 1" transform="rotate(30)"/>)svg"));
    const auto* m = rotated.GetList(SymTransform);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->Len(), 6u);
    // The first two entries are the cosine and sine of the angle. They are compared with a
    // tolerance because the cosine of 30 degrees has no exact decimal.
    EXPECT_NEAR(decimalToFloat64(*m->Get(0).As<Decimal>()), std::cos(M_PI / 6), 1e-12);
    EXPECT_NEAR(decimalToFloat64(*m->Get(1).As<Decimal>()), 0.5, 1e-12);

    struct Refused {
        const char* name;
        std::string svg;
        const char* text;
    } refused[] = {
        {"skew", SVG("0 0 100 50", R"svg(<path d="M0 0 L1 1" transform="matrix(1 0 0.176 1 0 0)"/>)svg"),
         "unsupported vector SVG: unverified KVG affine transform"},
        {"rotation and scale", SVG("0 0 100 50", R"svg(<path d="M0 0 L1 1" transform="rotate(30) scale(2)"/>)svg"),
         "unsupported vector SVG: unverified KVG affine transform"},
        {"even-odd fill", SVG("0 0 100 50", R"(<path d="M0 0 L1 1" fill-rule="evenodd"/>)"),
         "unsupported vector SVG: KVG even-odd fill"},
        {"tiny view box", SVG("0 0 0.4 10", R"(<path d="M0 0 L1 1"/>)"),
         "unsupported vector SVG: KVG viewport rounds to zero"},
    };
    // Each refusal is checked by its text and also by its error kind, which tells artwork that KVG
    // cannot express from other failures.
    for (const auto& tc : refused) {
        auto art = compileKVGArtwork(tc.svg);
        ASSERT_FALSE(art.has_value()) << tc.name;
        EXPECT_EQ(art.error().Message(), tc.text) << tc.name;
        EXPECT_TRUE(art.error().Is(utils::images::ErrUnsupportedSVG())) << tc.name;
    }
    // Even-odd without a fill is fine; so is an empty scene.
    EXPECT_TRUE(compileKVGArtwork(
        SVG("0 0 100 50", R"(<path d="M0 0 L1 1" fill="none" stroke="red" fill-rule="evenodd"/>)")));
    // An artwork without shapes still succeeds and keeps its size, so callers must expect an empty
    // shape list.
    auto empty = compileKVGArtwork(SVG("0 0 100 50", ""));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->Shapes.empty());
    EXPECT_EQ(empty->Width, 100);
    EXPECT_FALSE(compileKVGArtwork("<svg"));
}

TEST(KVGCompile, DecimalsFromShortestPlainText) {
    // The struct inside the list shows that the conversion goes down into nested values. The 0.1
    // must come out as written and not as the long expansion of its binary form, and the integer
    // must stay an integer.
    Value v = ListValue(0.015625, 3.0, 123456789.5, StructValue().SetFloat(SymFillOpacity, 0.1), std::int64_t(7));
    ASSERT_TRUE(kvgDecimalValues(v));
    const auto& l = *v.As<ListValue>();
    EXPECT_EQ(l.Get(0), Dec("0.015625"));
    EXPECT_EQ(l.Get(1), Dec("3"));
    EXPECT_EQ(l.Get(2), Dec("123456789.5"));
    EXPECT_EQ(l.Get(3).As<StructValue>()->Get(SymFillOpacity), Dec("0.1"));
    EXPECT_EQ(l.Get(4), Value(std::int64_t(7)));
    Value bad = ListValue(std::nan(""));
    // NaN has no decimal form, so the conversion reports failure instead of writing some number.
    EXPECT_FALSE(kvgDecimalValues(bad));
}

namespace {

struct Lowered {
    // The list is rewritten in place by the lowering, so tests read the changed entries here and
    // find the new resource fragments in the result beside it.
    FragmentList content;
    LoweredArtwork out;
    std::shared_ptr<utils::log::MemorySink> sink = std::make_shared<utils::log::MemorySink>();
};

StructValue ImageEntry(std::int64_t eid, std::string_view name, std::string_view alt) {
    // The alternative text is set even when it is empty, so an entry with an empty text must be
    // treated like one that has none.
    return StructValue()
        .SetInt(SymUniqueID, eid)
        .SetSymbol(SymType, SymImage)
        .Set(SymStyle, SymbolByNameValue{"s1"})
        .Set(SymResourceName, SymbolByNameValue{std::string(name)})
        .SetString(SymAltText, std::string(alt));
}

// With ahead, the rasters of the artwork shown with an alternative text are made ahead
// on their thread, as the writer does.
std::unique_ptr<Lowered> Lower(std::initializer_list<std::pair<std::int64_t, const char*>> entries,
                               std::string svgBytes, const config::ImagesConfig& cfg = {}, bool ahead = false) {
    auto l = std::make_unique<Lowered>();
    auto art = std::make_shared<kvgArtwork>();
    // The sizes are deliberately not whole, so that rounding shows in the container: 100.5 becomes
    // 101 and 50.4 becomes 50.
    art->Width = 100.5;
    art->Height = 50.4;
    // The shape is set by hand and not compiled from the SVG bytes. Those matter only when a
    // raster is made, which lets a test pair valid vector artwork with bytes that cannot be
    // rasterised.
    art->Shapes.push_back(StructValue().SetSymbol(SymType, SymShape));
    auto source = std::make_shared<content::BookImage>();
    source->MimeType = "image/svg+xml";
    source->Data = std::move(svgBytes);
    source->Filename = "images/img00001.svg";
    art->Source = source;
    art->ImageID = "pic";
    art->Location = "resource/rsrc3";
    // Both images are in the table, but the photo has no artwork attached, which marks it as a
    // plain raster.
    imageResourceInfoByID table{{"pic", {"e3", 100, 50, art}}, {"photo", {"e1", 10, 10, nullptr}}};
    ListValue list;
    for (auto [eid, alt] : entries) list.Add(ImageEntry(eid, "e3", alt));
    // The photo always comes last, so its index equals the number of entries passed in.
    list.Add(ImageEntry(99, "e1", "a photo"));
    EXPECT_TRUE(l->content.Add(NewNamedFragment(
        SymStoryline, "l1", StructValue().Set(SymStoryName, SymbolByNameValue{"l1"}).SetList(SymContentList, std::move(list)))));
    utils::log::Logger log{{l->sink}};
    if (ahead) {
        // The rasters get the same table, settings, format and log as the lowering, or the two
        // ways could not be compared. The ids include an image without artwork and one the table
        // lacks, and both must do no harm. The object has to outlive the lowering call that takes
        // its pointer.
        ArtworkRasters rasters(table, {"pic", "photo", "absent"}, cfg, common::OutputFmtKfx, log);
        l->out = lowerKVGArtwork(l->content, table, cfg, common::OutputFmtKfx, log, &rasters);
    } else {
        l->out = lowerKVGArtwork(l->content, table, cfg, common::OutputFmtKfx, log);
    }
    return l;
}

const StructValue& Entry(const Lowered& l, std::size_t i) {
    // The storyline is the first fragment in the list. The reference points into the given object,
    // so that object must outlive it, and none of the lookups is checked for null.
    return *l.content.All()[0]->Value.As<StructValue>()->GetList(SymContentList)->Get(i).As<StructValue>();
}

const std::string kArt = SVG("0 0 100 50", R"(<rect x="10" y="10" width="50" height="20" fill="green"/>)");

}  // namespace

TEST(KVGLower, EntriesBecomeKVGUnlessTheyCarryAltText) {
    auto plain = Lower({{1, ""}, {2, ""}}, kArt);
    EXPECT_TRUE(plain->out.External.empty());
    EXPECT_TRUE(plain->out.Raw.empty());
    for (std::size_t i : {0u, 1u}) {
        const StructValue& e = Entry(*plain, i);
        EXPECT_EQ(e.GetSymbol(SymType), SymKVG);
        EXPECT_EQ(e.GetSymbol(SymKVGContentType), SymText);
        EXPECT_EQ(e.GetInt(SymContainerWidth), 101);
        EXPECT_EQ(e.GetInt(SymContainerHeight), 50);
        EXPECT_EQ(e.GetList(SymShapeList)->Len(), 1u);
        // The resource name and the alternative text belong to an image entry and are removed,
        // while the style and the unique id below must survive, as they tie the entry to the rest
        // of the book.
        EXPECT_FALSE(e.HasKey(SymResourceName));
        EXPECT_FALSE(e.HasKey(SymAltText));
        EXPECT_TRUE(e.HasKey(SymStyle));
        EXPECT_EQ(e.GetInt(SymUniqueID), std::int64_t(i + 1));
    }
    EXPECT_EQ(Entry(*plain, 2).GetSymbol(SymType), SymImage);  // a raster image is left alone

    auto alt = Lower({{1, "a tree"}, {2, "a tree"}}, kArt);
    // Two entries show the same image, yet there is one resource and one block of raw data,
    // because the raster is shared between them.
    ASSERT_EQ(alt->out.External.size(), 1u);
    ASSERT_EQ(alt->out.Raw.size(), 1u);
    EXPECT_EQ(alt->out.External[0].FIDName, "e3");
    EXPECT_EQ(alt->out.Raw[0].FIDName, "resource/rsrc3");
    const auto& ext = *alt->out.External[0].Value.As<StructValue>();
    // The resource reaches its bytes through the location, which must equal the name of the raw
    // fragment; the entries reach the resource through the name e3.
    EXPECT_EQ(ext.GetString(SymLocation), "resource/rsrc3");
    EXPECT_EQ(ext.Get(SymResourceName), Value(SymbolByNameValue{"e3"}));
    EXPECT_EQ(ext.GetSymbol(SymFormat), SymFormatJPG);  // Kindle rasters are JPEG
    for (std::size_t i : {0u, 1u}) {
        EXPECT_EQ(Entry(*alt, i).GetSymbol(SymType), SymImage);
        EXPECT_EQ(Entry(*alt, i).Get(SymResourceName), Value(SymbolByNameValue{"e3"}));
    }
    const auto logged = alt->sink->Find("Falling back to SVG rasterization for Kindle output");
    // The fallback is logged once for the image and not once for each entry that shows it.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(utils::log::FieldText(logged[0], "reason"), "KVG alt text");
    EXPECT_EQ(utils::log::FieldText(logged[0], "id"), "pic");

    // The choice is made for each entry: the first keeps naming the raster while the second,
    // showing the same artwork, becomes KVG.
    auto mixed = Lower({{1, "a tree"}, {2, ""}}, kArt);
    EXPECT_EQ(mixed->out.External.size(), 1u);
    EXPECT_EQ(Entry(*mixed, 0).GetSymbol(SymType), SymImage);
    EXPECT_EQ(Entry(*mixed, 1).GetSymbol(SymType), SymKVG);
}

TEST(KVGLower, UnusableRasterKeepsTheVectorEntry) {
    // With use_broken a failed rasterisation gives the SVG back: no resource can be made
    // of it, so the entry stays vector artwork and a warning names the image.
    config::ImagesConfig cfg;
    cfg.UseBroken = true;
    // The alternative text asks for a raster and the broken bytes prevent one. Two entries are
    // used so that a repeated warning would be noticed.
    auto l = Lower({{1, "a tree"}, {2, "a tree"}}, "<svg broken", cfg);
    EXPECT_TRUE(l->out.External.empty());
    EXPECT_TRUE(l->out.Raw.empty());
    EXPECT_EQ(Entry(*l, 0).GetSymbol(SymType), SymKVG);
    EXPECT_EQ(Entry(*l, 1).GetSymbol(SymType), SymKVG);
    const auto warned =
        l->sink->Find("Raster fallback of vector artwork is no PNG, JPEG or GIF; keeping it as vector artwork");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, utils::log::Level::Warn);
    EXPECT_EQ(utils::log::FieldText(warned[0], "id"), "pic");
}

TEST(KVGLower, RastersMadeAheadGiveTheSameEntriesAndLog) {
    config::ImagesConfig broken;
    broken.UseBroken = true;
    struct Case {
        const char* name;
        // An initializer list does not own its elements, so the entries live only as long as the
        // array of cases they are written in.
        std::initializer_list<std::pair<std::int64_t, const char*>> entries;
        std::string svg;
        config::ImagesConfig cfg;
    };
    const Case cases[] = {
        {"shown with alt text", {{1, "a tree"}, {2, "a tree"}}, kArt, {}},
        {"mixed", {{1, ""}, {2, "a tree"}}, kArt, {}},
        {"never shown with alt text: the raster made ahead is dropped", {{1, ""}}, kArt, {}},
        {"unusable raster", {{1, "a tree"}}, "<svg broken", broken},
    };
    // Each log entry is flattened to one line of level, message and fields in order, so a
    // difference in any of them, or in the order of entries, fails the comparison.
    auto logged = [](const Lowered& l) {
        std::vector<std::string> out;
        for (const auto& e : l.sink->Entries()) {
            std::string line = std::string(utils::log::LevelName(e.level)) + " " + e.message;
            for (const auto& f : e.fields) line += " " + f.key + "=" + utils::log::FieldText(e, f.key);
            out.push_back(std::move(line));
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto now = Lower(c.entries, c.svg, c.cfg);
        auto ahead = Lower(c.entries, c.svg, c.cfg, true);
        // Work done ahead on another thread must leave no trace in the log: the same lines in the
        // same order, and none from a raster that was dropped.
        EXPECT_EQ(logged(*ahead), logged(*now));
        // Beside the fallback's own entry, what making the raster logged.
        if (&c == &cases[0]) {
            EXPECT_GT(logged(*ahead).size(), 1u);
        }
        // The pairs hold pointers, so the same checks run over both fragment lists without copying
        // them. The sizes must agree before the lists are indexed together.
        for (auto [a, b] : {std::pair{&ahead->out.External, &now->out.External}, {&ahead->out.Raw, &now->out.Raw}}) {
            ASSERT_EQ(a->size(), b->size());
            for (std::size_t i = 0; i < a->size(); ++i) {
                EXPECT_EQ((*a)[i].FIDName, (*b)[i].FIDName);
                EXPECT_EQ((*a)[i].Value, (*b)[i].Value);
            }
        }
        EXPECT_EQ(ahead->content.All()[0]->Value, now->content.All()[0]->Value);
    }
}
