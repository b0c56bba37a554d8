// Image resources over the corpus of real books: every image a book shows becomes a
// raster resource whose bytes carry the signature of its declared format, or vector
// artwork whose image entries lower to KVG entries (and to a valid raster when they carry
// an alternative text); the book's SVGs and the built-in vignettes included.
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "content/prepare.h"
#include "convert/kfx/images.h"
#include "convert/kfx/kvg.h"
#include "state/local_env.h"
#include "support/builtin_config.h"
#include "support/corpus.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
namespace fs = std::filesystem;

namespace {

// Compares just the leading bytes, so damaged data behind a good signature still passes. A format
// other than the three raster ones gives false and so fails the caller's check.
bool SignatureMatches(std::string_view bytes, KFXSymbol format) {
    switch (format) {
        case SymFormatJPG: return bytes.starts_with("\xFF\xD8\xFF");
        case SymFormatPNG: return bytes.starts_with("\x89PNG\r\n\x1A\n");
        case SymFormatGIF: return bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a");
        default: return false;
    }
}

void ExpectValidResources(const std::vector<Fragment>& external, const std::vector<Fragment>& raw) {
    // The two lists run in parallel: the descriptor at i must name the raw fragment at i as its
    // location. A fatal failure here ends this helper, not the test that called it.
    ASSERT_EQ(external.size(), raw.size());
    for (std::size_t i = 0; i < external.size(); ++i) {
        const auto& ext = *external[i].Value.As<StructValue>();
        const auto format = ext.GetSymbol(SymFormat);
        ASSERT_TRUE(format.has_value());
        EXPECT_EQ(ext.GetString(SymLocation), raw[i].FIDName);
        EXPECT_TRUE(SignatureMatches(raw[i].Value.As<RawValue>()->bytes.view(), *format)) << external[i].FIDName.view();
    }
}

}  // namespace

TEST(KFXImagesCorpus, EveryShownImageIsAResourceOrArtwork) {
    if (!fs::is_directory(zevo::testing::CorpusDir())) GTEST_SKIP() << "corpus not found at " << zevo::testing::CorpusDir();
    auto env = state::LocalEnv::New();
    env->Cfg = zevo::testing::BuiltinConfig();
    env->DefaultCover = std::string(state::DefaultCoverSVG());
    // The context is built from a raw pointer, so env has to outlive each use of ctx in the loop.
    // The default cover is set beforehand, for books prepared without one of their own.
    const common::Context ctx = state::ContextWithEnv({}, env.get());
    const config::DocumentConfig& doc = env->Cfg.Document;
    int artwork = 0, rasters = 0;
    for (const fs::path& p : zevo::testing::CorpusBooks()) {
        SCOPED_TRACE(p.filename().string());
        zevo::testing::CorpusBook book = zevo::testing::LoadCorpusBook(p);
        content::BookInput in{std::move(book.data), book.bom, p.filename().string(), p.parent_path().string()};
        auto prepared = content::Prepare(ctx, std::move(in), common::OutputFmtKfx, {});
        if (!prepared || !*prepared) continue;  // refused by preparation
        content::Content& c = **prepared;
        // The flag includes images of the annotation, so the check covers more than the bodies
        // show.
        const UsedImageIDs used = collectUsedImageIDs(*c.Book, true);
        content::BookImages shown;
        for (const auto& [id, img] : c.ImagesIndex)
            if (used.contains(id)) shown.emplace(id, img);
        const ImageResources r = buildImageResourceFragments(shown, c.CoverID, doc.Images, c.OutputFormat, {});
        ExpectValidResources(r.External, r.Raw);

        FragmentList content;
        // Each image gets two entries, one with an empty and one with a real alternative text,
        // because artwork is lowered differently for the two. The EIDs count up from 1000 so that
        // no two entries share one.
        ListValue entries;
        std::int64_t eid = 1000;
        for (const auto& [id, img] : shown) {
            // Preparation leaves Kindle images as JPEG, PNG, GIF or SVG; an SVG that neither
            // compiles nor rasterises still gets the broken-image placeholder.
            const bool drawable = imageFormatSymbol(img->MimeType) >= 0 || img->MimeType == "image/svg+xml";
            // The check works both ways: a drawable image with data must have a resource, and an
            // empty or unsupported one must have none. The latter are then skipped, as there is
            // nothing to cite.
            EXPECT_EQ(r.Info.contains(id), drawable && !img->Data.empty()) << id << " " << img->MimeType;
            auto it = r.Info.find(id);
            if (it == r.Info.end()) continue;
            it->second.Vector ? ++artwork : ++rasters;
            for (const char* alt : {"", "alt"})
                entries.Add(StructValue()
                                .SetInt(SymUniqueID, eid++)
                                .SetSymbol(SymType, SymImage)
                                .Set(SymResourceName, SymbolByNameValue{it->second.ResourceName})
                                .SetString(SymAltText, alt));
        }
        ASSERT_TRUE(content.Add(NewNamedFragment(SymStoryline, "l1", StructValue().SetList(SymContentList, entries))));
        // Rewrites the entries in content in place and returns the rasters it had to add. These
        // get the same signature check as the first set.
        const LoweredArtwork lowered = lowerKVGArtwork(content, r.Info, doc.Images, c.OutputFormat, {});
        ExpectValidResources(lowered.External, lowered.Raw);
        // The storyline is the sole fragment added, so it is at index 0. An entry has either
        // become a KVG with shapes and a positive width or must still name a resource; one with
        // neither would show nothing.
        for (const Value& v : *content.All()[0]->Value.As<StructValue>()->GetList(SymContentList)) {
            const auto& e = *v.As<StructValue>();
            if (e.GetSymbol(SymType) == SymKVG) {
                EXPECT_NE(e.GetList(SymShapeList), nullptr);
                EXPECT_GT(*e.GetInt(SymContainerWidth), 0);
            } else {
                EXPECT_TRUE(e.HasKey(SymResourceName));
            }
        }
        std::error_code ec;
        // Removed after each book so that work directories do not pile up over the corpus. The
        // error_code overload keeps a failed removal from throwing and ending the run.
        fs::remove_all(c.WorkDir, ec);
    }
    RecordProperty("artwork", artwork);
    RecordProperty("rasters", rasters);
    std::printf("corpus images: %d as vector artwork, %d as rasters\n", artwork, rasters);
}
