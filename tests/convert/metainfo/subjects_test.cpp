// Subjects and keywords (splitting, trimming, de-duplication ignoring case) and the
// ISBN through the identifier normaliser.
#include <gtest/gtest.h>

#include "convert/metainfo/metainfo.h"

using namespace zevo;
using namespace zevo::convert::metainfo;

namespace {

fb2::List<fb2::GenreRef> Genres(std::initializer_list<const char*> values) {
    fb2::List<fb2::GenreRef> out;
    for (const char* v : values) out.push_back(fb2::GenreRef{v});
    return out;
}

fb2::TextField Field(std::string value) { return fb2::TextField{std::move(value), ""}; }

// G and K build the expected subjects, of the genre and the keyword kind, to keep the case table
// readable.
Subject G(std::string v) { return {std::move(v), std::string(kSubjectGenre)}; }
Subject K(std::string v) { return {std::move(v), std::string(kSubjectKeyword)}; }

// Only feeds failure messages: each value is followed by its kind in brackets.
std::string Show(const std::vector<Subject>& s) {
    std::string out;
    for (const auto& x : s) out += x.Value + "(" + x.Kind + ") ";
    return out;
}

}  // namespace

// Genres come first and keywords follow in their order of appearance. In the first case "SF"
// repeats "sf", and "Fantasy" repeats a genre, so neither becomes a second subject.
TEST(Subjects, GenresThenKeywordsWithoutDuplicates) {
    struct Case {
        fb2::List<fb2::GenreRef> genres;
        std::optional<fb2::TextField> keywords;
        std::vector<Subject> subjects;
        std::vector<std::string> keywordList;
    };
    const Case cases[] = {
        {Genres({"sf", "SF", "fantasy"}), Field("Fantasy; magic,,dragons ; magic"),
         {G("sf"), G("fantasy"), K("magic"), K("dragons")}, {"Fantasy", "magic", "dragons"}},
        // Case is folded beyond ASCII; the first spelling stays.
        {Genres({" Фантастика "}), Field("ФАНТАСТИКА, Магия;магия"), {G("Фантастика"), K("Магия")},
         {"ФАНТАСТИКА", "Магия"}},
        // Blank genres and keyword pieces are dropped.
        {Genres({"", "  ", "sf"}), Field(";;, ,;"), {G("sf")}, {}},
        {Genres({"sf"}), std::nullopt, {G("sf")}, {}},
        {Genres({}), Field("one\u00a0, two words ;three"), {K("one"), K("two words"), K("three")},
         {"one", "two words", "three"}},
    };
    for (const auto& c : cases) {
        auto got = Subjects(c.genres, c.keywords);
        EXPECT_EQ(got, c.subjects) << Show(got);
        // Keywords knows nothing of the genres, so "Fantasy" stays in this list although Subjects
        // drops it as a repeat of the genre "fantasy".
        EXPECT_EQ(Keywords(c.keywords), c.keywordList) << Show(got);
    }
    // The cast selects the overload that takes a pointer; a null field gives an empty list.
    EXPECT_TRUE(Keywords(static_cast<const fb2::TextField*>(nullptr)).empty());
}

// Hyphens and spaces are removed, a final x becomes a capital, and the remaining length decides
// the kind. For 978030640615 the digits weighted 1 and 3 in turn add up to 93, so the check digit
// is 7 and the same number ending in 8 is refused.
TEST(ISBN, NormalisedThroughIdentifiers) {
    struct Case {
        std::optional<std::string> isbn;  // none: no ISBN field
        std::string want, kind, error;
    };
    const Case cases[] = {
        {"978-0-306-40615-7", "9780306406157", "ISBN-13", ""},
        {" 0 306 40615 2 ", "0306406152", "ISBN-10", ""},
        {"080442957x", "080442957X", "ISBN-10", ""},
        {"978-0-306-40615-8", "", "", "invalid ISBN-13 checksum: \"9780306406158\""},
        {"12345", "", "", "isbn must be 10 or 13 characters after normalization, got 5"},
        {"", "", "", ""},
        {std::nullopt, "", "", ""},
    };
    for (const auto& c : cases) {
        // The publish info itself is present here, so the case without a value tests a missing
        // ISBN field; missing publish info is checked after the loop.
        std::optional<fb2::PublishInfo> pi{std::in_place};
        if (c.isbn) pi->ISBN = Field(*c.isbn);
        auto got = ISBN(pi);
        if (!c.error.empty()) {
            ASSERT_FALSE(got) << c.want;
            EXPECT_EQ(got.error().Message(), c.error);
            // A failed result holds no value, so the checks below must not read it.
            continue;
        }
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(got->isbn, c.want);
        EXPECT_EQ(got->kind, c.kind);
    }
    auto none = ISBN(std::optional<fb2::PublishInfo>{});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->isbn, "");
    EXPECT_EQ(none->kind, "");
}
