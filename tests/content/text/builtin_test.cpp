#include "content/text/builtin.h"

#include <gtest/gtest.h>

#include "common/strings.h"

using namespace zevo;
using content::text::Gunzip;
using content::text::ReadBuiltin;

TEST(Builtin, AllDictionariesAndModelsAreBuiltIn) {
    const std::string patterns =
        "af as be bg ca cop cs cu cy da de-1901 de-1996 de-ch-1901 el-monoton el-polyton en-gb en-us eo es et "
        "eu fi fi-x-school fr fur ga gl grc gu hr hsb hu hy ia id is it ka kk kmr kn la la-x-classic "
        "la-x-liturgic lt lv mk ml mn-cyrl mr mul-ethi nl nn oc or pa pi pl pms pt rm ro ru sa sh-cyrl sh-latn "
        "sk sl sq sr-cyrl sv ta te th tk tr uk zh-latn-pinyin";
    const std::string exceptions = " af ca cs cu en-gb en-us ga hsb ia id nl nn pl pt ru sh-cyrl sh-latn sk sr-cyrl ";
    auto names = common::Split(patterns, " ");
    ASSERT_EQ(names.size(), 78u);
    for (std::string_view name : names) {
        std::string base = "dictionaries/hyph-" + std::string(name);
        auto pat = ReadBuiltin(base + ".pat.txt.gz");
        ASSERT_TRUE(pat.has_value()) << name << ": " << pat.error().Message();
        EXPECT_FALSE(pat->empty()) << name;
        bool listed = exceptions.find(" " + std::string(name) + " ") != std::string::npos;
        EXPECT_EQ(ReadBuiltin(base + ".hyp.txt.gz").has_value(), listed) << name;
    }
    for (const char* model : {"czech", "danish", "dutch", "english", "estonian", "finnish", "french", "german",
                              "greek", "italian", "norwegian", "polish", "portuguese", "russian", "spanish",
                              "swedish", "turkish"}) {
        auto m = ReadBuiltin(std::string("sentences/") + model + ".json.gz");
        ASSERT_TRUE(m.has_value()) << model << ": " << m.error().Message();
        EXPECT_TRUE(m->starts_with("{\"AbbrevTypes\":{")) << model;
    }
    for (const char* model : {"hungarian", "icelandic", "korean"}) {
        auto m = ReadBuiltin(std::string("sentences/") + model + ".json.gz");
        ASSERT_FALSE(m.has_value()) << model;
        EXPECT_TRUE(m.error().Is(common::ErrNotExist())) << model;
    }
}

TEST(Builtin, DamagedGzipIsAnError) {
    // Our own gzip of "as-so-ciate\n" (level 9, no name, no time).
    const std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\x2c\xd6\x2d\xce\xd7\x4d\xce\x4c"
                         "\x2c\x49\xe5\x02\x00\x1f\x01\xb1\x49\x0c\x00\x00\x00", 32);
    auto ok = Gunzip(gz);
    ASSERT_TRUE(ok.has_value()) << ok.error().Message();
    EXPECT_EQ(*ok, "as-so-ciate\n");
    EXPECT_FALSE(Gunzip(gz.substr(0, 20)).has_value());  // truncated
    std::string bad = gz;
    bad[12] ^= 0x55;
    EXPECT_FALSE(Gunzip(bad).has_value());  // corrupt
    EXPECT_FALSE(Gunzip("plain text").has_value());
    EXPECT_FALSE(Gunzip("").has_value());
}
