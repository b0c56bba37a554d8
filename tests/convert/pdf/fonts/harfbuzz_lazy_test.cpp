// The stand-in for HarfBuzz that opens the shared library on first use: calls reach the
// real library, and without it the load error says why and nothing is made.
#include <gtest/gtest.h>
#include <hb.h>

#include <string>

#include "convert/pdf/fonts/harfbuzz_load.h"
#include "support/scratch.h"

using zevo::convert::pdf::fonts::harfbuzzLoadError;

#ifndef ZEVO_HARFBUZZ_MISSING

TEST(HarfBuzzLazy, ShapesThroughTheLibrary) {
    EXPECT_EQ(harfbuzzLoadError(), "");
    std::string font = zevo::testing::ReadFileBytes(std::string(ZEVO_TEST_FIXTURES) + "/fonts/zevo-book.ttf");
    ASSERT_FALSE(font.empty());
    // The blob reads the string's bytes in place and has no destroy callback, so font must stay
    // alive and unchanged until the last object using it is gone.
    hb_blob_t* blob = hb_blob_create(font.data(), static_cast<unsigned>(font.size()), HB_MEMORY_MODE_READONLY,
                                     nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    // The face holds its own reference to the blob, and later the font to the face, so each local
    // reference can be dropped at once.
    hb_blob_destroy(blob);
    ASSERT_NE(face, hb_face_get_empty());
    EXPECT_EQ(hb_face_get_upem(face), 1000u);
    hb_font_t* font_ = hb_font_create(face);
    hb_face_destroy(face);
    hb_codepoint_t glyph = 0;
    EXPECT_TRUE(hb_font_get_nominal_glyph(font_, 'f', &glyph));
    EXPECT_NE(glyph, 0u);
    hb_buffer_t* buf = hb_buffer_create();
    const hb_codepoint_t text[] = {'f', 'f', 'i'};
    hb_buffer_add_codepoints(buf, text, 3, 0, 3);
    // hb_shape needs a direction, and adding code points does not set one.
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_shape(font_, buf, nullptr, 0);
    unsigned n = 0;
    hb_buffer_get_glyph_infos(buf, &n);
    EXPECT_EQ(n, 1u);  // the ligature
    hb_buffer_destroy(buf);
    hb_font_destroy(font_);
}

#else

TEST(HarfBuzzLazy, WithoutTheLibraryNothingIsMade) {
    EXPECT_NE(harfbuzzLoadError().find("unable to load " ZEVO_HARFBUZZ_MISSING " to read fonts: "), std::string::npos)
        << harfbuzzLoadError();
    EXPECT_EQ(hb_buffer_create(), nullptr);
    EXPECT_EQ(hb_face_create(nullptr, 0), nullptr);
    // Starting at 7 proves that the call writes the count; a caller looping up to n then reads
    // nothing from the null array.
    unsigned n = 7;
    EXPECT_EQ(hb_buffer_get_glyph_infos(nullptr, &n), nullptr);
    EXPECT_EQ(n, 0u);
}

#endif
