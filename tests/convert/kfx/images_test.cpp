// Image resources: the images a book shows, their numbering and the $164/$417 pairs
// (formats, sizes, SVG artwork or rasters), pruning by the names the content uses, and
// where the locations after the kept images start.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "convert/kfx/images.h"
#include "convert/kfx/testing.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;

namespace {

// The default data is no real image. That works because raster images are passed through without
// decoding, and it lets a test compare the written bytes with "bytes".
std::shared_ptr<content::BookImage> Image(std::string mime, std::int64_t w = 10, std::int64_t h = 20,
                                          std::string data = "bytes") {
    auto img = std::make_shared<content::BookImage>();
    img->MimeType = std::move(mime);
    img->Data = std::move(data);
    img->Dim = {w, h};
    img->Filename = "images/x";
    return img;
}

const std::string kSVG =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 30"><rect width="10" height="10" fill="red"/></svg>)";
// Has the same view box as the other drawing, but its even-odd fill rule cannot be turned into
// artwork, which forces the raster fallback.
const std::string kEvenOdd =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 30"><path d="M0 0 L9 9 L0 9 Z" fill-rule="evenodd"/></svg>)";

struct Built {
    ImageResources r;
    // Shared with the logger, which is local to Build, so the records can still be read after
    // Build has returned.
    std::shared_ptr<utils::log::MemorySink> sink = std::make_shared<utils::log::MemorySink>();
};

Built Build(const content::BookImages& images, std::string_view cover = "", const config::ImagesConfig& cfg = {}) {
    Built b;
    utils::log::Logger log{{b.sink}};
    b.r = buildImageResourceFragments(images, cover, cfg, common::OutputFmtKfx, log);
    return b;
}

// Uses at(), so a wrong index throws and fails the test instead of reading past the end.
const StructValue& Ext(const Built& b, std::size_t i) { return *b.r.External.at(i).Value.As<StructValue>(); }

}  // namespace

TEST(KFXImageResources, NumberingInByteOrderOfIds) {
    // Of the 12 images, the WebP one and the empty one take no number, which leaves 10. One of
    // those is artwork and gets no fragment pair here, hence 9 pairs.
    content::BookImages images{{"b", Image("image/png")},      {"a", Image("image/jpeg", 0, 0)},
                               {"c", Image("image/webp")},     {"d", Image("image/svg+xml", 0, 0, kSVG)},
                               {"e", Image("image/gif")},      {"empty", Image("image/png", 1, 1, "")},
                               {"f1", Image("image/png")},     {"f2", Image("image/png")},
                               {"f3", Image("image/png")},     {"f4", Image("image/png")},
                               {"f5", Image("image/png")},     {"f6", Image("image/png")}};
    const Built b = Build(images);
    // a 1, b 2, (c skipped), d 3 as artwork, e 4, f1 5 ... f6 10 (the empty image takes none).
    ASSERT_EQ(b.r.External.size(), 9u);
    ASSERT_EQ(b.r.Raw.size(), 9u);
    EXPECT_EQ(b.r.External[0].FIDName, "e1");
    EXPECT_EQ(Ext(b, 0).GetSymbol(SymFormat), SymFormatJPG);
    EXPECT_EQ(Ext(b, 0).GetString(SymMIME), "image/jpg");
    EXPECT_EQ(Ext(b, 0).GetString(SymLocation), "resource/rsrc1");
    EXPECT_FALSE(Ext(b, 0).HasKey(SymResourceWidth));  // a 0 x 0 size is not written
    EXPECT_FALSE(Ext(b, 0).HasKey(SymResourceHeight));
    EXPECT_EQ(Ext(b, 0).Get(SymResourceName), Value(SymbolByNameValue{"e1"}));
    EXPECT_EQ(b.r.Raw[0].FIDName, "resource/rsrc1");
    EXPECT_EQ(b.r.Raw[0].Value.As<RawValue>()->bytes.view(), "bytes");

    EXPECT_EQ(b.r.External[1].FIDName, "e2");
    EXPECT_EQ(Ext(b, 1).GetString(SymMIME), "image/png");
    EXPECT_EQ(Ext(b, 1).GetInt(SymResourceWidth), 10);
    EXPECT_EQ(Ext(b, 1).GetInt(SymResourceHeight), 20);
    EXPECT_EQ(b.r.External[2].FIDName, "e4");  // the artwork keeps number 3
    EXPECT_EQ(Ext(b, 2).GetSymbol(SymFormat), SymFormatGIF);
    // Numbers are written in base 36 with capital letters, so the tenth image is eA. Its index is
    // 8, because the artwork used a number without adding a pair.
    EXPECT_EQ(b.r.External[8].FIDName, "eA");
    EXPECT_EQ(b.r.Info.at("f6").ResourceName, "eA");

    EXPECT_FALSE(b.r.Info.contains("c"));
    const auto& art = b.r.Info.at("d");
    // Artwork keeps a resource name and a location although no pair was written for it, so a
    // raster made later can use number 3 without clashing with its neighbours.
    EXPECT_EQ(art.ResourceName, "e3");
    ASSERT_NE(art.Vector, nullptr);
    EXPECT_EQ(art.Vector->Location, "resource/rsrc3");
    EXPECT_EQ(art.Vector->ImageID, "d");
    EXPECT_EQ(art.Width, 40);  // no pixel size: the view box, rounded up
    EXPECT_EQ(art.Height, 30);
    EXPECT_EQ(b.r.Info.at("b").Vector, nullptr);

    content::BookImages eleven;
    // Eleven images, a to k, take the count one past A: 11 is B in both the resource name and the
    // location.
    for (char ch = 'a'; ch <= 'k'; ++ch) eleven.emplace(std::string(1, ch), Image("image/png"));
    const Built e = Build(eleven);
    EXPECT_EQ(e.r.External.back().FIDName, "eB");
    EXPECT_EQ(e.r.Raw.back().FIDName, "resource/rsrcB");
}

TEST(KFXImageResources, SVGRasterisedForCoverSettingsAndFailures) {
    struct Case {
        const char* name;
        std::string svg;
        const char* cover;
        bool rasterize, transparency;
        const char* message;  // the Debug record, or "" for none
    } cases[] = {
        {"artwork", kSVG, "", false, false, ""},
        {"cover", kSVG, "s", false, false, ""},
        {"rasterize_svg", kSVG, "", true, false, "Rasterizing SVG as requested by configuration"},
        {"remove_transparency", kSVG, "", false, true, "Rasterizing SVG as requested by configuration"},
        {"even-odd fill", kEvenOdd, "", false, false, "Falling back to SVG rasterization for Kindle output"},
    };
    for (const auto& tc : cases) {
        config::ImagesConfig cfg;
        cfg.RasterizeSVG = tc.rasterize;
        cfg.RemoveTransparency = tc.transparency;
        const Built b = Build({{"s", Image("image/svg+xml", 40, 30, tc.svg)}}, tc.cover, cfg);
        // The first row is the one case that stays artwork, with no pair and with Vector set; the
        // others must all come out as JPEG.
        const bool raster = std::string_view(tc.name) != "artwork";
        ASSERT_EQ(b.r.External.size(), raster ? 1u : 0u) << tc.name;
        EXPECT_EQ(b.r.Info.at("s").Vector == nullptr, raster) << tc.name;
        if (raster) {
            EXPECT_EQ(Ext(b, 0).GetSymbol(SymFormat), SymFormatJPG) << tc.name;
            EXPECT_EQ(Ext(b, 0).GetString(SymMIME), "image/jpg") << tc.name;
            const auto bytes = b.r.Raw[0].Value.As<RawValue>()->bytes.view();
            EXPECT_TRUE(bytes.starts_with("\xFF\xD8\xFF")) << tc.name;
        }
        // Both messages are searched for in each case, so the test also fails when the wrong one
        // is logged or one appears twice.
        for (const char* msg :
             {"Rasterizing SVG as requested by configuration", "Falling back to SVG rasterization for Kindle output"}) {
            const auto found = b.sink->Find(msg);
            EXPECT_EQ(found.size(), std::string_view(tc.message) == msg ? 1u : 0u) << tc.name << ": " << msg;
            if (found.empty()) continue;
            EXPECT_EQ(utils::log::FieldText(found[0], "id"), "s");
            EXPECT_EQ(utils::log::FieldText(found[0], "filename"), "images/x");
            if (std::string_view(msg).starts_with("Falling")) {
                EXPECT_NE(utils::log::FieldText(found[0], "error").find("even-odd"), std::string::npos);
            }
        }
    }
}

TEST(KFXImageResources, UsedImagesWalk) {
    // Two cover images are given, but second-cover is missing from the expected set: just the
    // first one counts as shown.
    const char* description = R"(<title-info><book-title>B</book-title>
<coverpage><image l:href="#cover"/><image l:href="#second-cover"/></coverpage>
<annotation><p>See <image l:href="#in-annotation" alt="a"/></p></annotation></title-info>)";
    const char* bodies = R"(<body><image l:href="#body-image"/><title><p>T <image l:href="#in-title"/></p></title>
<section><p>a <strong>b <image l:href="#nested-inline"/></strong></p>
<section><image l:href="#deep" alt="d"/><poem><stanza><v>x <image l:href="#in-verse"/></v></stanza></poem>
<table><tr><td><image l:href="#in-cell" alt="c"/></td></tr></table><cite><p><image l:href="#in-cite"/></p></cite>
<p><image l:href="#body-image" alt=""/><image l:href="#in-verse" alt="again"/></p></section>
</section></body>)";
    auto tb = convert::kfx::testing::MakeBook(description, bodies);
    // Vignettes are named in the book's own table and not by an image element, so the walk has to
    // pick them up separately.
    tb->c->Book->VignetteIDs[common::VignettePosBookTitleTop()] = "vignette";
    const std::set<std::string, std::less<>> expected = {"cover",    "vignette", "body-image", "in-title",
                                                         "nested-inline", "deep", "in-verse",  "in-cell",
                                                         "in-cite"};
    const auto without = collectUsedImageIDs(*tb->c->Book, false);
    EXPECT_EQ(std::set<std::string>(without.begin(), without.end()),
              std::set<std::string>(expected.begin(), expected.end()));
    UsedImageIDs withAlt;
    // The flag adds the annotation's image and nothing else, hence the size of one more than
    // before. The third argument collects a subset of the returned ids.
    const auto with = collectUsedImageIDs(*tb->c->Book, true, &withAlt);
    EXPECT_TRUE(with.contains("in-annotation"));
    EXPECT_EQ(with.size(), expected.size() + 1);
    // The images shown at least once with an alternative text.
    EXPECT_EQ(withAlt, (UsedImageIDs{"in-annotation", "deep", "in-cell", "in-verse"}));
}

TEST(KFXImageResources, PruningAndFollowingLocations) {
    content::BookImages images;
    for (char ch = 'a'; ch <= 'e'; ++ch) images.emplace(std::string(1, ch), Image("image/png"));
    Built b = Build(images);
    ASSERT_EQ(b.r.Raw.size(), 5u);

    FragmentList content;
    ListValue entries;
    // Cites e1 to e4 out of five images, so e5, which belongs to image "e", is the one to be
    // pruned.
    for (const char* name : {"e1", "e2", "e3", "e4"})
        entries.Add(StructValue().SetSymbol(SymType, SymImage).Set(SymResourceName, SymbolByNameValue{name}));
    ASSERT_TRUE(content.Add(NewNamedFragment(SymStoryline, "l1", StructValue().SetList(SymContentList, entries))));
    const auto referenced = collectReferencedResourceNames(&content);
    EXPECT_EQ(referenced.size(), 4u);
    ImageResources kept = filterImageResources(b.r.External, b.r.Raw, b.r.Info, referenced);
    ASSERT_EQ(kept.External.size(), 4u);
    ASSERT_EQ(kept.Raw.size(), 4u);
    EXPECT_EQ(kept.Raw.back().FIDName, "resource/rsrc4");
    EXPECT_FALSE(kept.Info.contains("e"));
    // The last kept location is rsrc4, so the number of the pruned e5 is free again and the next
    // resource starts there.
    EXPECT_EQ(nextResourceLocationIndex(kept.Raw), 5);

    // No name referenced at all: no resource is written and fonts start at 1.
    ImageResources none = filterImageResources(b.r.External, b.r.Raw, b.r.Info, {});
    EXPECT_TRUE(none.External.empty());
    EXPECT_TRUE(none.Raw.empty());
    EXPECT_TRUE(none.Info.empty());
    EXPECT_EQ(nextResourceLocationIndex(none.Raw), 1);
    EXPECT_TRUE(collectReferencedResourceNames(nullptr).empty());

    struct Case {
        const char* location;
        std::int64_t index;
    } cases[] = {{"resource/rsrc1", 1}, {"resource/rsrcB", 11}, {"resource/rsrcb", 11}, {"resource/rsrc10", 36},
                 {"resource/rsrc", 0},  {"resource/rsrc-1", 0}, {"rsrc5", 0},           {"resource/rsrc1!", 0}};
    for (const auto& tc : cases) EXPECT_EQ(resourceLocationIndex(tc.location), tc.index) << tc.location;
}
