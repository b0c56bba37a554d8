/*
 * Looks up code pages by charset name, decodes bytes to UTF-8 with them, and checks how an archive
 * uses one for its entry names. A lookup gives a result that holds an optional, so both layers are
 * tested before the code page is used. The archive tests look the code page up first and pass its
 * address when opening the zip, which decodes the names that need it.
 */
#include "archive/codepage.h"

#include <gtest/gtest.h>

#include "archive/archive.h"
#include "support/scratch.h"
#include "support/zip_builder.h"

namespace ar = zevo::archive;
using zevo::testing::ScratchDir;
using zevo::testing::WriteZip;

TEST(CodePage, LooksUpIANANamesAndAliases) {
    // Letter case and aliases do not matter, and the code page reports the one name "IBM866" for
    // each of these spellings.
    for (const char* name : {"IBM866", "ibm866", "cp866", "csIBM866"}) {
        auto cp = ar::CodePage::Lookup(name);
        ASSERT_TRUE(cp) << name << ": " << cp.error().Message();
        ASSERT_TRUE(cp->has_value()) << name;
        EXPECT_EQ((*cp)->Name(), "IBM866");
    }
    auto win = ar::CodePage::Lookup("windows-1251");
    ASSERT_TRUE(win && win->has_value());
    EXPECT_EQ((*win)->Name(), "windows-1251");
    // An unknown name and an empty one both fail with an error rather than giving an empty
    // optional.
    for (const char* name : {"no-such-charset", ""}) {
        auto bad = ar::CodePage::Lookup(name);
        ASSERT_FALSE(bad) << name;
        EXPECT_EQ(bad.error().Message(), "invalid encoding name");
    }
}

TEST(CodePage, DecodesToUTF8AndRefusesMalformedBytes) {
    auto cp = ar::CodePage::Lookup("IBM866");
    ASSERT_TRUE(cp && cp->has_value());
    auto ok = (*cp)->Decode("\x8A\xAD\xA8\xA3\xA0/\xE2\xAE\xAC 1.fb2");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "Книга/том 1.fb2");

    auto sjis = ar::CodePage::Lookup("Shift_JIS");
    ASSERT_TRUE(sjis && sjis->has_value());
    auto bad = (*sjis)->Decode("abc\x81");  // a lead byte with nothing after it
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().Message().find("Shift_JIS"), std::string::npos) << bad.error().Message();
}

TEST(CodePage, ArchiveDecodesOnlyNamesThatAreNotUTF8) {
    ScratchDir dir;
    const std::string zip = dir / "a.zip";
    // Only the first name needs decoding: it has bytes beyond ASCII and no UTF-8 mark. The second
    // carries the mark, and the third is plain ASCII.
    WriteZip(zip, {{"\x8A\xAD\xA8\xA3\xA0.fb2", "1", false, true},
                   {"\xD0\x9A.fb2", "2"},
                   {"plain.fb2", "3", false, true}});
    auto cp = ar::CodePage::Lookup("IBM866");
    ASSERT_TRUE(cp && cp->has_value());
    auto a = ar::Archive::Open(zip, &**cp);
    ASSERT_TRUE(a);
    const auto& es = a->Entries();
    EXPECT_TRUE(es[0].decoded);
    EXPECT_EQ(es[0].DisplayName(), "Книга.fb2");
    // Decoding leaves the stored bytes in name untouched; the readable text comes from
    // DisplayName.
    EXPECT_EQ(es[0].name, "\x8A\xAD\xA8\xA3\xA0.fb2");
    EXPECT_FALSE(es[1].decoded) << "marked UTF-8";
    EXPECT_EQ(es[1].DisplayName(), "\xD0\x9A.fb2");
    EXPECT_FALSE(es[2].decoded) << "ASCII";
}

TEST(CodePage, DecodedNameIsCheckedForSafetyToo) {
    // "../evil.fb2" in IBM037 (EBCDIC): no "/" or "." as stored, unsafe decoded.
    ScratchDir dir;
    const std::string zip = dir / "a.zip";
    const std::string stored = "\x4B\x4B\x61\x85\xA5\x89\x93\x4B\x86\x82\xF2";
    WriteZip(zip, {{"good.fb2", "1"}, {stored, "2", false, true}});
    auto cp = ar::CodePage::Lookup("IBM037");
    ASSERT_TRUE(cp && cp->has_value());

    // Without a code page the stored bytes are judged as they are. 0x4B and 0x61 are the letters
    // "K" and "a" in ASCII, so the name looks harmless and the check passes.
    auto plain = ar::Archive::Open(zip);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->CheckSafe());

    auto a = ar::Archive::Open(zip, &**cp);
    ASSERT_TRUE(a);
    // Confirms that the name was decoded, so the refusal below is due to its decoded form.
    ASSERT_TRUE(a->Entries()[1].decoded);
    int visits = 0;
    auto st = a->Walk("", [&](ar::Archive&, const ar::Entry&) {
        ++visits;
        return zevo::common::Ok();
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(visits, 0);
    EXPECT_EQ(st.error().Message(), "zip entry \"../evil.fb2\": unsafe path (absolute or contains path traversal)");
}
