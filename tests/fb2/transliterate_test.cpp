#include "fb2/transliterate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/utf8.h"
#include "convert/naming.h"

namespace fb2 = zevo::fb2;

namespace {

struct Case {
    std::string in;
    std::string want;
};

TEST(Transliterate, WordsKeepTheirCapitalisation) {
    const Case cases[] = {
        // White space and empty input.
        {"  a  b ", "a b"},
        {"", ""},
        {" \t\n", ""},
        {"a\u00A0b\tc\u3000d", "a b c d"},  // no-break and ideographic spaces split words too
        // Capitalisation: all capitals, a capital first, or lower case.
        {"HELLO, world!", "HELLO world"},
        {"O'Brien", "Obrien"},
        {"Up-Town", "Up-town"},
        {"eBook", "ebook"},
        {"1984", "1984"},
        {"No.5", "No-5"},
        // Substitutions before the table.
        {"Rock&Roll", "Rockandroll"},
        {"user@host", "userathost"},
        {"rock\u2019n\u2019roll", "rocknroll"},
        // A word that opens with a quote does not begin with a capital.
        {"\"Quoted\"", "quoted"},
        {"\u201CCurly\u201D", "curly"},  // curly quotes come from the table as '"' and vanish at the ends
        {"a\u2013b", "a-b"},
        {"__init__", "init"},
        {"a__b", "a__b"},
        // A word whose slug is empty is kept as written.
        {"Tom \u2014 1", "Tom \u2014 1"},
        {"\u2014", "\u2014"},
        {"?!", "?!"},
        {"\u2116", "\u2116"},
        {"\u21165", "5"},
        // Cyrillic.
        {"Лев", "Lev"},
        {"ПРИВЕТ,", "PRIVET"},
        {"Лев Николаевич Толстой", "Lev Nikolaevich Tolstoi"},
        {"Жук ЖУК жук", "Zhuk ZHUK zhuk"},  // one letter giving two keeps the word's casing
        {"Ёлка", "Iolka"},
        // German.
        {"Größe", "Grosse"},
        {"Übermäßig", "Ubermassig"},
        {"ÄRGER", "ARGER"},
        {"STRAßE", "Strasse"},  // ß is a lower-case letter, so the word is not all capitals
        // CJK: each ideograph gives a syllable and a space, which become hyphens.
        {"中文", "zhong-wen"},
        {"北京 大学", "bei-jing da-xue"},
        // Title-case letters are not capitals.
        {"ǄEMAL", "DZEMAL"},
        {"ǅemal", "dzemal"},
    };
    for (const auto& c : cases) EXPECT_EQ(fb2::Transliterate(c.in), c.want) << c.in;
}

TEST(Transliterate, CharactersAboveTheBasicPlaneGiveNothing) {
    const Case cases[] = {
        {"\U0001F600", "\U0001F600"},       // nothing left: the word is kept
        {"a\U0001F600b", "ab"},
        {"\U0001D400x", "X"},               // MATHEMATICAL BOLD CAPITAL A still counts as a capital first
        {"\U00020000中", "zhong"},
        {"\U0001D400\U0001D401", "\U0001D400\U0001D401"},
    };
    for (const auto& c : cases) EXPECT_EQ(fb2::Transliterate(c.in), c.want) << c.in;
}

TEST(Transliterate, InvalidUtf8GivesNothingInsideAWord) {
    EXPECT_EQ(fb2::Transliterate("a\xFF" "b"), "ab");
    EXPECT_EQ(fb2::Transliterate("\xFF"), "\xFF");
    EXPECT_EQ(fb2::Transliterate("x \xE2\x80"), "x \xE2\x80");  // truncated sequence kept as written
}

TEST(Slug, LowerCaseLatinWithHyphens) {
    const Case cases[] = {
        {"Война и мир", "voina-i-mir"},
        {"Анна Каренина. Том 1", "anna-karenina-tom-1"},
        {"  Hello,   World!  ", "hello-world"},
        {"Tom & Jerry @ Home", "tom-and-jerry-at-home"},
        {"C++ Primer", "c-primer"},
        {"snake_case_Name", "snake_case_name"},
        {"-_x_-", "x"},
        {"Größe", "grosse"},
        {"中文", "zhong-wen"},
        {"l'été \u2014 \u201Cfin\u201D", "lete-fin"},
        {"\u2014", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fb2::MakeSlug(c.in), c.want) << c.in;

    std::string out = "prefix:";
    fb2::AppendSlug(out, "-Том-");
    EXPECT_EQ(out, "prefix:tom") << "trimming stays within the appended part";
    fb2::AppendSlug(out, "—");
    EXPECT_EQ(out, "prefix:tom");
}

TEST(Slug, NamesOutputFiles) {
    namespace cv = zevo::convert;
    EXPECT_EQ(cv::CleanPathSegment("Война и мир", fb2::MakeSlug), "voina-i-mir");
    EXPECT_EQ(cv::CleanPathSegment("...", fb2::MakeSlug), "_bad_file_name_");
    cv::OutputNameParams p;
    p.destination = "/out";
    p.source_name = "book.fb2";
    p.ext = ".epub";
    p.expanded = "Лев Толстой/Война и мир";
    p.transliterate = fb2::MakeSlug;
    EXPECT_EQ(cv::BuildOutputPath(p), "/out/lev-tolstoi/voina-i-mir.epub");
}

TEST(TransliterateRune, LooksUpTheCharacterTable) {
    EXPECT_EQ(fb2::TransliterateRune(U'A'), "A");
    EXPECT_EQ(fb2::TransliterateRune(U'\0'), std::string_view("\0", 1));
    EXPECT_EQ(fb2::TransliterateRune(U'Ж'), "Zh");
    EXPECT_EQ(fb2::TransliterateRune(U'ß'), "ss");
    EXPECT_EQ(fb2::TransliterateRune(U'中'), "Zhong ");
    EXPECT_EQ(fb2::TransliterateRune(0x2029), "\n\n");
    // Without an entry: an unknown marker, a placeholder block, beyond the plane.
    EXPECT_EQ(fb2::TransliterateRune(0xFFFD), "");
    EXPECT_EQ(fb2::TransliterateRune(0x3400), "");
    EXPECT_EQ(fb2::TransliterateRune(0xE000), "");
    EXPECT_EQ(fb2::TransliterateRune(0xFFFF), "");
    EXPECT_EQ(fb2::TransliterateRune(0x1F600), "");
    EXPECT_EQ(fb2::TransliterateRune(0x110000), "");
}

// Reads the source table and compares every code point of the plane with the
// built-in one, so a fault in the conversion script shows up here.
TEST(TransliterateRune, MatchesTheSourceTable) {
    const std::filesystem::path tsv = ZEVO_SOURCE_DIR "/../shared/data/unidecode/bmp.tsv";
    std::ifstream in(tsv);
    if (!in) GTEST_SKIP() << "source table not found: " << tsv;
    std::vector<std::string> want(0x10000);
    std::vector<bool> listed(0x10000);
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const auto cp = std::stoul(line.substr(0, tab), nullptr, 16);
        ASSERT_LT(cp, 0x10000u);
        std::string v;
        for (std::size_t i = tab + 1; i < line.size(); ++i) {
            if (line[i] != '\\') { v += line[i]; continue; }
            const char e = line.at(++i);
            if (e == 'x') { v += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16)); i += 2; }
            else v += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        }
        want[cp] = v;
        listed[cp] = true;
    }
    int mismatches = 0;
    for (char32_t r = 0x80; r < 0x10000; ++r) {
        if (r >= 0xD800 && r <= 0xDFFF) continue;
        if (fb2::TransliterateRune(r) != want[r] && ++mismatches <= 10)
            ADD_FAILURE() << "U+" << std::hex << std::uppercase << static_cast<unsigned>(r) << ": got \""
                          << fb2::TransliterateRune(r) << "\", want \"" << want[r] << "\"";
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_TRUE(listed[0x4E2D]);
}

}  // namespace
