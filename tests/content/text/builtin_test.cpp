/*
 * Reads the built-in hyphenation dictionaries and sentence models by name through ReadBuiltin and
 * checks which names are present, which are absent and that the content is usable.
 */
#include "content/text/builtin.h"

#include <gtest/gtest.h>

#include "common/strings.h"

using namespace zevo;
using content::text::ReadBuiltin;

TEST(Builtin, AllDictionariesAndModelsAreBuiltIn) {
    const std::string patterns =
        "af as be bg ca cop cs cu cy da de-1901 de-1996 de-ch-1901 el-monoton el-polyton en-gb en-us eo es et "
        "eu fi fi-x-school fr fur ga gl grc gu hr hsb hu hy ia id is it ka kk kmr kn la la-x-classic "
        "la-x-liturgic lt lv mk ml mn-cyrl mr mul-ethi nl nn oc or pa pi pl pms pt rm ro ru sa sh-cyrl sh-latn "
        "sk sl sq sr-cyrl sv ta te th tk tr uk zh-latn-pinyin";
    // The spaces at both ends let a name be searched for as a whole word. Without them "la" would
    // be found inside "sh-latn" and wrongly count as listed.
    const std::string exceptions = " af ca cs cu en-gb en-us ga hsb ia id nl nn pl pt ru sh-cyrl sh-latn sk sr-cyrl ";
    auto names = common::Split(patterns, " ");
    // Guards the list itself: a space lost where two literals join would merge two names and give
    // 77.
    ASSERT_EQ(names.size(), 78u);
    for (std::string_view name : names) {
        std::string base = "dictionaries/hyph-" + std::string(name);
        auto pat = ReadBuiltin(base + ".pat.txt.gz");
        ASSERT_TRUE(pat.has_value()) << name << ": " << pat.error().Message();
        EXPECT_FALSE(pat->empty()) << name;
        bool listed = exceptions.find(" " + std::string(name) + " ") != std::string::npos;
        // Works both ways: an exception list that is present but not listed above fails too.
        EXPECT_EQ(ReadBuiltin(base + ".hyp.txt.gz").has_value(), listed) << name;
    }
    for (const char* model : {"czech", "danish", "dutch", "english", "estonian", "finnish", "french", "german",
                              "greek", "italian", "norwegian", "polish", "portuguese", "russian", "spanish",
                              "swedish", "turkish"}) {
        auto m = ReadBuiltin(std::string("sentences/") + model + ".json.gz");
        ASSERT_TRUE(m.has_value()) << model << ": " << m.error().Message();
        // The text starts as plain JSON although the name ends in .gz, so ReadBuiltin returns
        // decompressed data.
        EXPECT_TRUE(m->starts_with("{\"AbbrevTypes\":{")) << model;
    }
    // Names without a model must report ErrNotExist, which lets a caller tell absence from other
    // errors.
    for (const char* model : {"hungarian", "icelandic", "korean"}) {
        auto m = ReadBuiltin(std::string("sentences/") + model + ".json.gz");
        ASSERT_FALSE(m.has_value()) << model;
        EXPECT_TRUE(m.error().Is(common::ErrNotExist())) << model;
    }
}
