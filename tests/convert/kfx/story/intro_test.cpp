// What comes before a body's sections: the body's image as an entry of its own; and the
// vignettes at chapter and section ends.
#include <gtest/gtest.h>

#include <memory>

#include "common/enums.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/story/intro.h"
#include "convert/kfx/style/registry.h"
#include "fb2/model.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::story;
using zevo::convert::kfx::style::StyleRegistry;

namespace {

// Checks that images placed outside the sections become image entries of a StorylineBuilder. An
// end vignette goes from a position to an id in the book and from there to a resource in the
// images map, and a break in that chain adds nothing. A body image is looked up by its href, and
// its own id is recorded in ids as an anchor to the new entry. The fixture ties builder and
// registry together, so each test starts with an empty storyline.
struct Fixture {
    StyleRegistry reg = style::DefaultStyleRegistry();
    StorylineBuilder sb{"l1", "c0", 1000, &reg};
    model::imageResourceInfoByID images{{"pic", {"e1", 320, 200, {}}}, {"orn", {"e2", 64, 16, {}}}};
    eidByFB2ID ids;
    fb2::FictionBook book;
};

}  // namespace

TEST(KFXIntro, EndVignettesNeedAnIdAndAResource) {
    struct Case {
        const char* name;
        bool withBook;
        std::string id;  // the book's id for chapter-end ("" for none)
        bool withImages;
        bool placed;
    };
    const Case cases[] = {
        {"placed", true, "orn", true, true},
        {"no book", false, "orn", true, false},
        {"no id for the position", true, "", true, false},
        {"id without a resource", true, "missing", true, false},
        {"no resources", true, "orn", false, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A fresh fixture for each case keeps the entry count at 0 or 1, whatever the cases before
        // it placed.
        Fixture f;
        // An empty id leaves the position out of the map altogether, which differs from "missing",
        // where the position has an id but the images map has no such key.
        if (!tc.id.empty()) f.book.VignetteIDs[common::VignettePosChapterEnd()] = tc.id;
        addEndVignette(tc.withBook ? &f.book : nullptr, f.sb, &f.reg, tc.withImages ? &f.images : nullptr,
                       common::VignettePosChapterEnd());
        ASSERT_EQ(f.sb.Entries().size(), tc.placed ? 1u : 0u);
        if (!tc.placed) continue;
        // Resolved at once, from the end-vignette style.
        const ContentRef& e = f.sb.Entries()[0];
        EXPECT_EQ(e.Type, model::SymImage);
        EXPECT_EQ(e.ResourceName(), "e2");
        EXPECT_EQ(e.AltText(), "");
        EXPECT_FALSE(e.IsFloatImage);
        EXPECT_EQ(e.StyleSpec, "");
        EXPECT_FALSE(e.Style.empty());
    }
    // Another position's vignette is not this one.
    Fixture f;
    f.book.VignetteIDs[common::VignettePosChapterEnd()] = "orn";
    // The id is stored under the chapter end and asked for at the section end, so the lookup must
    // go by position and not take whatever vignette exists.
    addEndVignette(&f.book, f.sb, &f.reg, &f.images, common::VignettePosSectionEnd());
    EXPECT_TRUE(f.sb.Entries().empty());
}

TEST(KFXIntro, EndVignetteWithoutRegistryHasNoStyle) {
    Fixture f;
    // The fixture's builder holds a registry, so a second one is built with null. The image must
    // still be placed, only with an empty style.
    StorylineBuilder sb{"l1", "c0", 1000, nullptr};
    f.book.VignetteIDs[common::VignettePosSectionEnd()] = "orn";
    addEndVignette(&f.book, sb, nullptr, &f.images, common::VignettePosSectionEnd());
    ASSERT_EQ(sb.Entries().size(), 1u);
    EXPECT_EQ(sb.Entries()[0].Style, "");
}

TEST(KFXIntro, BodyImageIsAnEntryOfItsOwn) {
    Fixture f;
    fb2::Body body;
    processBodyImageOnly(body, f.sb, &f.reg, f.images, f.ids);  // no image
    EXPECT_TRUE(f.sb.Entries().empty());

    body.Image = fb2::MakePtr<fb2::Image>();
    body.Image->Href = "#nothere";
    processBodyImageOnly(body, f.sb, &f.reg, f.images, f.ids);  // no resource
    EXPECT_TRUE(f.sb.Entries().empty());
    EXPECT_TRUE(f.ids.empty());

    // The href carries a leading "#" that the map key lacks: "#pic" finds "pic" and so resource
    // "e1".
    body.Image->Href = "#pic";
    body.Image->Alt = "Frontispiece";
    body.Image->ID = "front";
    f.ids["taken"] = {5, 0};
    processBodyImageOnly(body, f.sb, &f.reg, f.images, f.ids);
    ASSERT_EQ(f.sb.Entries().size(), 1u);
    const ContentRef& e = f.sb.Entries()[0];
    // The builder was given 1000 as its start and the two calls that placed nothing used up no id,
    // so the first entry gets 1001.
    EXPECT_EQ(e.EID, 1001);
    EXPECT_EQ(e.Type, model::SymImage);
    EXPECT_EQ(e.ResourceName(), "e1");
    EXPECT_EQ(e.AltText(), "Frontispiece");
    EXPECT_FALSE(e.Style.empty());
    EXPECT_EQ(f.ids.at("front"), (position::anchorTarget{1001, 0}));

    // An id already placed keeps its first place.
    body.Image->ID = "taken";
    processBodyImageOnly(body, f.sb, &f.reg, f.images, f.ids);
    EXPECT_EQ(f.ids.at("taken"), (position::anchorTarget{5, 0}));
}
