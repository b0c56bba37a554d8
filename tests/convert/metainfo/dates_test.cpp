// Publication dates as books give them: the front-matter form passes display texts
// on, the checked form normalises them or reports why it cannot.
#include <gtest/gtest.h>

#include "common/quote.h"
#include "common/strings.h"
#include "convert/metainfo/metainfo.h"
#include "fb2/testing.h"

using namespace zevo;
using namespace zevo::convert::metainfo;

namespace {

// The description of a book read from its title-info and publish-info elements (the
// latter left out when publishInfo is empty).
fb2::Description ReadDescription(const std::string& titleInfo, const std::string& publishInfo = "") {
    auto p = fb2::testing::ParseText("<FictionBook><description><title-info><book-title>T</book-title>" + titleInfo +
                                     "</title-info>" + publishInfo + "</description><body/></FictionBook>");
    EXPECT_TRUE(p.book) << (p.book ? "" : p.book.error().Message());
    return p.book ? (*p.book)->Description : fb2::Description{};
}

struct Dates {
    std::string opf;   // the date, or "error: " and its message
    std::string kindle;
    std::string book;
};

std::string Text(const common::Result<std::string>& r) { return r ? *r : "error: " + r.error().Message(); }

Dates Of(const fb2::Description& d) { return {Text(OPFDate(&d)), Text(KindleIssueDate(&d)), BookDate(&d)}; }

}  // namespace

TEST(PublicationDate, TitleDateThenPublishYear) {
    struct Case {
        std::string titleInfo, publishInfo;
        std::string opf, book;
    };
    const Case cases[] = {
        // The value wins over the display text in both forms.
        {"<date value=\"2001-05-07\">spring 2001</date>", "", "2001-05-07", "2001-05-07"},
        // The day as written, not the day in UTC.
        {"<date value=\"2001-05-07+03:00\"/>", "", "2001-05-07", "2001-05-07"},
        {"<date value=\"2001-05-07-05:00\"/>", "", "2001-05-07", "2001-05-07"},
        // Display texts are normalised for metadata only.
        {"<date>07.05.2001</date>", "", "2001-05-07", "07.05.2001"},
        // A title date that is not a date is an error even with a good publish year.
        {"<date>2001 г.</date>", "<publish-info><year>2001</year></publish-info>",
         "error: invalid title date metadata: \"2001 г.\"", "2001 г."},
        {"<date/>", "<publish-info><year>1999</year></publish-info>", "error: invalid title date metadata: \"\"",
         "1999"},
        {"<date>\"Spring\" \\ 01</date>", "", "error: invalid title date metadata: \"\\\"Spring\\\" \\\\ 01\"",
         "\"Spring\" \\ 01"},
        // Without a title date: the publish year.
        {"", "<publish-info><year> 1999 </year></publish-info>", "1999", "1999"},
        {"", "<publish-info><year>1999-2000</year></publish-info>",
         "error: invalid publish year metadata: \"1999-2000\"", "1999-2000"},
        {"", "<publish-info><year> </year></publish-info>", "", ""},
        {"", "<publish-info/>", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        Dates got = Of(ReadDescription(c.titleInfo, c.publishInfo));
        EXPECT_EQ(got.opf, c.opf) << c.titleInfo << c.publishInfo;
        EXPECT_EQ(got.kindle, c.opf) << c.titleInfo << c.publishInfo;
        EXPECT_EQ(got.book, c.book) << c.titleInfo << c.publishInfo;
    }
}

TEST(PublicationDate, AcceptedDateTexts) {
    struct Case {
        std::string display, want;  // want "" for not a date
    };
    const Case cases[] = {
        {"1998", "1998"},
        {" 1998\n", "1998"},
        {"1998-07", "1998-07"},
        {"1998-12", "1998-12"},
        {"1998-13", ""},
        {"1998-00", ""},
        {"1998-7", ""},
        {"2000-02-29", "2000-02-29"},
        {"2001-02-29", ""},
        {"2001-04-31", ""},
        {"2001-01-00", ""},
        {"09.03.2024", "2024-03-09"},
        {"29.02.2000", "2000-02-29"},
        {"31.02.2001", ""},
        {"9.3.2024", ""},
        {"2024/03/09", ""},
        {"2001-05-07T10:00", ""},
        {"199a", ""},
        {"98", ""},
        {"\xef\xbc\x91\xef\xbc\x99\xef\xbc\x99\xef\xbc\x98", ""},  // full-width digits
    };
    for (const auto& c : cases) {
        fb2::Description d;
        d.TitleInfo.Date = fb2::Date{c.display, {}, ""};
        auto got = OPFDate(&d);
        if (c.want.empty()) {
            ASSERT_FALSE(got) << c.display << " gave " << *got;
            EXPECT_EQ(got.error().Message(),
                      "invalid title date metadata: " + common::Quote(common::TrimSpace(c.display)));
        } else {
            EXPECT_EQ(Text(got), c.want) << c.display;
        }
        // The same texts as publish years.
        fb2::Description y;
        y.PublishInfo.emplace().Year = c.display;
        auto year = KindleIssueDate(&y);
        EXPECT_EQ(year.value_or(""), c.want) << c.display;
        EXPECT_EQ(year.has_value(), !c.want.empty()) << c.display;
    }
}

TEST(PublicationDate, NothingGiven) {
    EXPECT_EQ(Text(OPFDate(nullptr)), "");
    EXPECT_EQ(Text(KindleIssueDate(nullptr)), "");
    EXPECT_EQ(BookDate(nullptr), "");
    EXPECT_EQ(Date(static_cast<const fb2::Date*>(nullptr)), "");
    EXPECT_EQ(Date(std::optional<fb2::Date>{}), "");
    fb2::Date display{"  about 1900 ", {}, ""};
    EXPECT_EQ(Date(&display), "about 1900");
}
