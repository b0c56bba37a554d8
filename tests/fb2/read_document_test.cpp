// The document level: root, description, stylesheets, body kinds, error chains.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fb2/testing.h"

using namespace zevo;
using namespace zevo::fb2;
using fb2::testing::Fixture;
using fb2::testing::ParseText;
using ::testing::ElementsAre;
using utils::log::Level;

namespace {

// A book with the given description children and an empty body.
std::string WithDescription(const std::string& inner) {
    // The inner markup goes in raw, so a caller has to pass well-formed XML. The root binds the
    // prefix l to XLink, which is what lets the output tests below write l:href.
    return "<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><description>" + inner +
           "</description><body/></FictionBook>";
}

// A book that parses where an error was expected yields "<no error>", so the comparison fails with
// a readable text and error() is never asked of a result that holds a book.
std::string ErrorOf(const fb2::testing::Parsed& p) { return p.book ? "<no error>" : p.book.error().Message(); }

}  // namespace

TEST(ParseBookXML, RootElement) {
    auto prefixed = ParseText(Fixture("prefixed-root.fb2"));
    // This has to be an ASSERT, since Book() on the next line needs a parsed book; the streamed
    // message shows why there is none.
    ASSERT_TRUE(prefixed.book) << prefixed.book.error().Message();
    EXPECT_EQ(prefixed.Book().Bodies.size(), 1u);

    // The root name is matched with its case, and the error quotes the name as the document spells
    // it.
    EXPECT_EQ(ErrorOf(ParseText(Fixture("lowercase-root.fb2"))), "unexpected root element \"fictionbook\"");
    // A missing root is reported as the book's own error, the one ErrorOf reads, while malformed
    // text is looked for in readError.
    EXPECT_EQ(ErrorOf(ParseText("<?xml version=\"1.0\"?><!-- nothing else -->")), "document has no root element");
    // Malformed XML fails before the reader runs, naming line and column.
    EXPECT_EQ(ParseText(Fixture("mismatched.fb2")).readError,
              "XML syntax error on line 5, column 33: element <emphasis> closed by </strong>");

    // ParseBookXML is called directly here because ParseText starts from text, and this case needs
    // a null document. It must come back as an error value and not as a crash.
    auto none = ParseBookXML(nullptr, {}, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Message(), "nil document");
}

TEST(ParseBookXML, PrefixedBookReadsByLocalNameWithHTMLEntities) {
    auto p = ParseText(Fixture("prefixed-root.fb2"));
    ASSERT_TRUE(p.book);
    const TitleInfo& ti = p.Book().Description.TitleInfo;
    // Value and match are paired so that one ElementsAre checks both, along with the order. The
    // expected -5 and 250 mean that a match is kept as read and not clamped to the range 0 to 100.
    std::vector<std::pair<std::string, std::int64_t>> genres;
    for (const GenreRef& g : ti.Genres) genres.emplace_back(g.Value, g.Match);
    EXPECT_THAT(genres, ElementsAre(std::pair<std::string, std::int64_t>{"sf", 100},
                                    std::pair<std::string, std::int64_t>{"prose", -5},
                                    std::pair<std::string, std::int64_t>{"poetry", 250}));
    // ElementsAre with one matcher also demands that nothing else was logged at debug level. The
    // empty genre leaves this message and no entry in the list above.
    EXPECT_THAT(p.Messages(Level::Debug), ElementsAre("Empty genre value, skipping"));
    EXPECT_EQ(ti.BookTitle.Value, "Café & Co…");
    // A cover image is read through any prefix bound to XLink, never without prefix;
    // other coverpage children are dropped silently.
    ASSERT_EQ(ti.Coverpage.size(), 2u);
    EXPECT_EQ(ti.Coverpage[0].Href, "#cover.jpg");
    // An image whose link isn't bound to XLink still takes its place in the list, with an empty
    // Href; code that uses a cover must be ready for that.
    EXPECT_EQ(ti.Coverpage[1].Href, "");
    EXPECT_EQ(ti.Lang.String(), "ru");
    const Paragraph& para = *p.Book().Bodies[0].Sections[0].Content[0].Paragraph();
    // The no-break space and the dash arrive as characters, whereas &FBReaderVersion; stays
    // spelled out as text. The check after this one shows that this causes no warning.
    EXPECT_EQ(para.AsPlainText(), "a\u00a0b\u2014c &FBReaderVersion; Tom & Jerry");
    EXPECT_TRUE(p.Messages(Level::Warn).empty());
}

TEST(ParseBookXML, LinkPrefixesResolveThroughManyDeclarations) {
    // Declarations by the hundred on the root and on the link itself, and links with
    // many prefixed candidates: the nearest declaration binds, the first bound candidate
    // wins, and one written with "xlink" itself ends the candidates.
    std::string decls;
    // Binds p0 to p299 to 300 different namespaces, none of them XLink, so a candidate with such a
    // prefix must be passed over unless something nearer declares the prefix again.
    for (int k = 0; k < 300; ++k) decls += fmt::format(" xmlns:p{}=\"urn:other{}\"", k, k);
    std::string candidates;
    // Each value carries its number, so a wrong pick shows in the result which candidate was
    // taken: p7 would give "#no7".
    for (int k = 0; k < 300; ++k) candidates += fmt::format(" p{}:href=\"#no{}\"", k, k);
    std::string fewer;  // far fewer candidates than the root's declarations
    // Leaves 20 candidates, p280 to p299, against the root's 301 declarations, the reverse of a
    // link that has about as many candidates as there are declarations.
    for (int k = 280; k < 300; ++k) fewer += fmt::format(" p{}:href=\"#no{}\"", k, k);
    // Link 1 passes 300 foreign candidates and reaches q. Link 2 binds p7 again on itself, so
    // "#no7" comes before q. Link 3 stops at the undeclared but literal xlink prefix. Link 4 uses
    // p5 before declaring it in the same tag, and "a/xlink" is accepted as an XLink namespace.
    // Link 5 has only p6, bound to urn:other6, and gets nothing. Link 6 passes its 20 candidates
    // and reaches q.
    const std::string text = "<FictionBook" + decls +
                             " xmlns:q=\"http://www.w3.org/1999/xlink\"><body><section><p>"
                             "<a" + candidates + " q:href=\"#q\">1</a>"
                             "<a" + candidates + " xmlns:p7=\"http://www.w3.org/1999/xlink\" q:href=\"#q\">2</a>"
                             "<a" + candidates + " xlink:href=\"#x\" q:href=\"#q\">3</a>"
                             "<a p5:href=\"#five\" xmlns:p5=\"a/xlink\">4</a>"
                             "<a p6:href=\"#six\">5</a>"
                             "<a" + fewer + " q:href=\"#q\">6</a>"
                             "</p></section></body></FictionBook>";
    auto p = ParseText(text);
    ASSERT_TRUE(p.book);
    std::vector<std::string> hrefs;
    // The links stand side by side with no text between them, so the paragraph yields one segment
    // for each link and the list can be compared by position.
    for (const InlineSegment& seg : p.Book().Bodies[0].Sections[0].Content[0].Paragraph()->Text)
        hrefs.push_back(std::string(seg.Href()));
    // The fifth entry is empty and not absent: a link without a bound candidate is still a
    // segment.
    EXPECT_THAT(hrefs, ElementsAre("#q", "#no7", "#x", "#five", "", "#q"));
}

TEST(ParseBookXML, LinkPrefixesResolveThroughThousandsOfRootDeclarations) {
    // Enough declarations on the root that the links below are matched against them all
    // at once (or, in a tree too large for that, looked up one by one): the nearest
    // declaration still binds, long prefixes that share their first bytes stay apart (also
    // where a few candidates are looked up among the root's many declarations, or a
    // section's declarations among them), and an undeclared prefix binds nothing.
    std::string decls;
    // With the four declarations added next, the root carries 1504 of them.
    for (int k = 0; k < 1500; ++k) decls += fmt::format(" xmlns:p{}=\"urn:other{}\"", k, k);
    // These three prefixes share their first ten bytes, and only linkprefix_a is bound to XLink. A
    // lookup that compared just the leading bytes would give links 4 and 5 an address.
    decls += " xmlns:linkprefix_a=\"http://www.w3.org/1999/xlink\" xmlns:linkprefix_b=\"urn:b\""
             " xmlns:linkprefix=\"urn:c\" xmlns:q=\"http://www.w3.org/1999/xlink\"";
    std::string many;  // a link with more candidates than the root has declarations
    // None of c0 to c1999 is declared anywhere, so link 9 has to get past 2000 unbound candidates,
    // more than the root's 1504 declarations, before it reaches the linkprefix pair.
    for (int k = 0; k < 2000; ++k) many += fmt::format(" c{}:href=\"#c{}\"", k, k);
    // The second section turns q away from XLink and p9 towards it, so link 7 gets nothing,
    // although the same markup works in link 1, and link 8 gets "#nine". Link 10 binds q back on
    // itself. In link 12, linkprefix_b is foreign, so linkprefix_c, declared on the section alone,
    // wins before the undeclared linkprefix_ is reached.
    const std::string text = "<FictionBook" + decls + "><body><section><p>"
                             "<a q:href=\"#q\">1</a>"
                             "<a p5:href=\"#five\">2</a>"
                             "<a linkprefix_a:href=\"#a\">3</a>"
                             "<a linkprefix_b:href=\"#b\">4</a>"
                             "<a linkprefix:href=\"#c\">5</a>"
                             "<a zz:href=\"#zz\">6</a>"
                             "</p></section><section xmlns:q=\"urn:near\" xmlns:p9=\"a/xlink\""
                             " xmlns:linkprefix_c=\"http://www.w3.org/1999/xlink\"><p>"
                             "<a q:href=\"#near\">7</a>"
                             "<a p9:href=\"#nine\">8</a>"
                             "<a" + many + " linkprefix_b:href=\"#b\" linkprefix_a:href=\"#a2\">9</a>"
                             "<a xmlns:q=\"http://www.w3.org/1999/xlink\" q:href=\"#self\">10</a>"
                             "<a linkprefix_b:href=\"#b\" linkprefix_a:href=\"#a3\">11</a>"
                             "<a linkprefix_b:href=\"#b\" linkprefix_c:href=\"#c\" linkprefix_:href=\"#u\">12</a>"
                             "</p></section>";
    std::string filler = "<section><p>";
    // The 100000 empty elements only make the tree large, to bring in the one-by-one lookup. They
    // hold no links, so the expected list stays the same.
    for (int k = 0; k < 100000; ++k) filler += "<strong/>";
    filler += "</p></section>";
    // The links are identical in both passes and only the size of the tree differs, so both ways
    // of resolving must agree. The trace prints 0 for the small pass.
    for (const std::string& rest : {std::string(), filler}) {
        SCOPED_TRACE(rest.size());
        auto p = ParseText(text + rest + "</body></FictionBook>");
        ASSERT_TRUE(p.book);
        std::vector<std::string> hrefs;
        // Only the first two sections hold links; the filler, when present, is a third section and
        // is left out.
        for (std::size_t s = 0; s < 2; ++s)
            for (const InlineSegment& seg : p.Book().Bodies[0].Sections[s].Content[0].Paragraph()->Text)
                hrefs.push_back(std::string(seg.Href()));
        EXPECT_THAT(hrefs, ElementsAre("#q", "", "#a", "", "", "", "", "#nine", "#a2", "#self", "#a3", "#c"));
    }
}

TEST(ParseBookXML, BodyKindsAndDocumentOrder) {
    auto p = ParseText(Fixture("notes-bodies.fb2"));
    ASSERT_TRUE(p.book) << p.book.error().Message();
    std::vector<std::string> kinds;
    // Kinds are compared by their text form, which makes a mismatch readable and checks the
    // document order along with the kinds.
    for (const Body& b : p.Book().Bodies) kinds.emplace_back(String(b.Kind));
    // The first body is the main one whatever its name; case folding covers Cyrillic;
    // a trailing space makes another name.
    EXPECT_THAT(kinds, ElementsAre("main", "notes", "other", "notes", "other"));
    ASSERT_EQ(p.Book().Binaries.size(), 1u);
    EXPECT_EQ(p.Book().Binaries[0].Data, "ABC");
    ASSERT_EQ(p.Book().Stylesheets.size(), 1u);
    EXPECT_EQ(p.Book().Stylesheets[0].Type, "text/css");
    EXPECT_EQ(p.Book().Stylesheets[0].Data, "p { margin: 0 }");

    // With an empty set of body names no later body can count as notes. The loop starts at 1
    // because the first body is the main one in either case, and the five kinds listed above show
    // that there are later bodies to check.
    auto none = ParseText(Fixture("notes-bodies.fb2"), {});
    ASSERT_TRUE(none.book);
    for (std::size_t i = 1; i < none.Book().Bodies.size(); ++i) EXPECT_TRUE(none.Book().Bodies[i].Other()) << i;
}

TEST(ParseBookXML, UnexpectedChildrenAreLoggedWithParentAndTag) {
    // Puts one unknown child at each level, in document order, so the log can be compared as a
    // sequence.
    auto p = ParseText(
        "<FictionBook><description><title-info><foo/></title-info><bar/>"
        "<src-title-info><baz/><translator><qux/></translator></src-title-info>"
        "<publish-info><quux/></publish-info><document-info><zot/></document-info></description>"
        "<extra/><body><foo/></body></FictionBook>");
    ASSERT_TRUE(p.book);
    std::vector<std::string> got;
    // Takes entries of every level, so any further message would fail the comparison as well.
    for (const auto& e : p.sink->Entries())
        got.push_back(e.message + " " + utils::log::FieldText(e, "parent") + "/" + utils::log::FieldText(e, "tag"));
    // The message names the kind of content being read, while the parent field names the actual
    // element. That is why src-title-info is logged under "title-info" and translator under
    // "author".
    EXPECT_THAT(got, ElementsAre("Unexpected tag in title-info, ignoring title-info/foo",
                                 "Unexpected tag in description, ignoring description/bar",
                                 "Unexpected tag in title-info, ignoring src-title-info/baz",
                                 "Unexpected tag in author, ignoring translator/qux",
                                 "Unexpected tag in publish-info, ignoring publish-info/quux",
                                 "Unexpected tag in document-info, ignoring document-info/zot",
                                 "Unexpected tag in FictionBook, ignoring FictionBook/extra",
                                 "Unexpected tag in body, ignoring body/foo"));
    // An element that holds nothing but an unknown child still counts as present.
    EXPECT_TRUE(p.Book().Description.SrcTitleInfo.has_value());
    EXPECT_TRUE(p.Book().Description.PublishInfo.has_value());
}

TEST(ParseBookXML, DescriptionFields) {
    // Values are padded with spaces on purpose, and there are two descriptions, so the checks
    // cover trimming and replacement as well as the plain fields.
    auto p = ParseText(
        "<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info><book-title>Old</book-title>"
        "</title-info></description><description><title-info>"
        "<author><first-name> Ann </first-name><last-name>Lee</last-name><home-page> h1 </home-page><home-page/>"
        "<email>a@b</email><id> 42 </id></author>"
        "<book-title xml:lang=\"en\"> New </book-title><keywords> a, b </keywords>"
        "<date value=\"2010-05-01\">May 2010</date>"
        "<sequence name=\"S\" number=\"3a\"><sequence name=\"Inner\" number=\"-2\"/><foo/></sequence>"
        "<annotation><p>About</p></annotation></title-info>"
        "<document-info><program-used>ed</program-used><src-url> u1 </src-url><id> abc </id><version>1.0</version>"
        "<history><p>h</p></history><publisher><last-name>Pub</last-name></publisher></document-info>"
        "<publish-info><book-name>BN</book-name><year> 1999 </year><isbn> 978-5 </isbn><sequence name=\"P\"/>"
        "</publish-info><custom-info info-type=\"t\"> v </custom-info></description><body/></FictionBook>");
    ASSERT_TRUE(p.book) << p.book.error().Message();
    const Description& d = p.Book().Description;
    const TitleInfo& ti = d.TitleInfo;
    EXPECT_EQ(ti.BookTitle.Value, "New");  // the later description replaced the first whole
    EXPECT_EQ(ti.BookTitle.Lang, "en");
    ASSERT_EQ(ti.Authors.size(), 1u);
    EXPECT_EQ(ti.Authors[0].FirstName, "Ann");
    // An empty home-page stays in the list as an empty string, so the list matches the elements
    // one for one.
    EXPECT_THAT(ti.Authors[0].HomePages, ElementsAre("h1", ""));
    EXPECT_EQ(ti.Authors[0].ID, "42");
    EXPECT_EQ(ti.Keywords->Value, "a, b");
    EXPECT_EQ(ti.Date->Display, "May 2010");
    // The time comes from the value attribute, not from the text "May 2010", and a date without an
    // offset is midnight UTC.
    EXPECT_EQ(FormatTime(ti.Date->Value), "2010-05-01 00:00:00 +0000 UTC");
    ASSERT_EQ(ti.Sequences.size(), 1u);
    // "3a" isn't read as 3: the number stays unset, but the sequence and its nested one are kept.
    EXPECT_FALSE(ti.Sequences[0].Number.has_value());
    ASSERT_EQ(ti.Sequences[0].Children.size(), 1u);
    // Comparing the optional with -2 also fails if it is unset, so no separate has_value check is
    // needed. Negative numbers are accepted.
    EXPECT_EQ(ti.Sequences[0].Children[0].Number, -2);
    ASSERT_TRUE(ti.Annotation);
    EXPECT_EQ(ti.Annotation->AsPlainText(), "About");
    // Without a lang element the language is "und", undetermined, and not an empty string.
    EXPECT_EQ(ti.Lang.String(), "und");

    // Exactly one warning is expected, so neither the inner -2 nor the sequence "P", which has no
    // number at all, may cause one.
    auto warn = p.sink->Find("Invalid sequence number, ignoring");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(utils::log::FieldText(warn[0], "name"), "S");
    EXPECT_EQ(utils::log::FieldText(warn[0], "raw"), "3a");
    // The entry must also carry the cause of the failure, next to the name and the raw text.
    EXPECT_NE(utils::log::FindField(warn[0], "error"), nullptr);

    EXPECT_EQ(d.DocumentInfo.ProgramUsed->Value, "ed");
    EXPECT_THAT(d.DocumentInfo.SourceURLs, ElementsAre("u1"));
    EXPECT_EQ(d.DocumentInfo.ID, "abc");
    // The date of document-info is a plain value and not an optional, so a missing element shows
    // as the zero time.
    EXPECT_TRUE(d.DocumentInfo.Date.Value.IsZero());
    ASSERT_TRUE(d.DocumentInfo.History);
    EXPECT_EQ(d.DocumentInfo.Publishers[0].LastName, "Pub");
    ASSERT_TRUE(d.PublishInfo);
    EXPECT_EQ(d.PublishInfo->Year, "1999");
    EXPECT_EQ(d.PublishInfo->ISBN->Value, "978-5");
    // An absent city is left unset, so it can be told apart from one that is present but empty.
    EXPECT_FALSE(d.PublishInfo->City.has_value());
    EXPECT_EQ(d.CustomInfo[0].Type, "t");
    EXPECT_EQ(d.CustomInfo[0].Value.Value, "v");

    // Without title-info and publish-info: an empty title-info, no publish-info.
    auto bare = ParseText("<FictionBook><body/></FictionBook>");
    ASSERT_TRUE(bare.book);
    // TitleInfo is there even when the book has no description, so its fields can be read without
    // a check; the two optional blocks below can't.
    EXPECT_TRUE(bare.Book().Description.TitleInfo.Authors.empty());
    EXPECT_EQ(bare.Book().Description.TitleInfo.Lang.String(), "und");
    EXPECT_FALSE(bare.Book().Description.PublishInfo.has_value());
    EXPECT_FALSE(bare.Book().Description.SrcTitleInfo.has_value());
}

TEST(ParseBookXML, DateValues) {
    struct Case {
        std::string value, want;
        // True where the value must be refused with a debug message.
        bool debug;
    };
    // An offset is kept with its local midnight and not shifted to UTC. Month and day need two
    // digits, and a time part is refused. February 29 passes for 2012, a leap year, and fails for
    // 2011. Refused values give the zero time, as the empty value does, but that one logs nothing.
    const Case cases[] = {
        {"2010-05-01+03:00", "2010-05-01 00:00:00 +0300 +0300", false},
        {"2010-05-01-04:30", "2010-05-01 00:00:00 -0430 -0430", false},
        {"2010-05-01Z", "2010-05-01 00:00:00 +0000 UTC", false},
        {"2012-02-29", "2012-02-29 00:00:00 +0000 UTC", false},
        {"2010-5-1", "0001-01-01 00:00:00 +0000 UTC", true},
        {"2010-05-01T10:00:00", "0001-01-01 00:00:00 +0000 UTC", true},
        {"2011-02-29", "0001-01-01 00:00:00 +0000 UTC", true},
        {"2010-13-01", "0001-01-01 00:00:00 +0000 UTC", true},
        {"", "0001-01-01 00:00:00 +0000 UTC", false},
    };
    for (const auto& c : cases) {
        auto p = ParseText(WithDescription("<title-info><date value=\"" + c.value + "\"> shown </date></title-info>"));
        ASSERT_TRUE(p.book) << c.value;
        const Date& d = *p.Book().Description.TitleInfo.Date;
        EXPECT_EQ(FormatTime(d.Value), c.want) << c.value;
        // The shown text is trimmed and kept even if the value attribute couldn't be read.
        EXPECT_EQ(d.Display, "shown");
        auto dbg = p.sink->Find("Failed to parse date value");
        EXPECT_EQ(dbg.size(), c.debug ? 1u : 0u) << c.value;
        // The entry is looked at only if there is one, since the count check above doesn't stop
        // the test.
        if (!dbg.empty()) {
            EXPECT_EQ(utils::log::FieldText(dbg[0], "value"), c.value);
        }
    }
}

TEST(ParseBookXML, BookLanguage) {
    struct Case {
        std::string text, want;
        // True where the text names no known language and a warning must say so.
        bool warn;
    };
    // Surrounding spaces, case and an underscore are normalised, so "en_US" gives "en-US". Both
    // the empty text and "klingonese" end as "und", but only the latter warns.
    const Case cases[] = {
        {" ru ", "ru", false},
        {"RU", "ru", false},
        {"en_US", "en-US", false},
        {"iw", "he", false},        // deprecated code replaced
        {"Русский", "ru", false},   // the language's own name
        {"DEUTSCH", "de", false},
        {"english", "en", false},   // not a code: the autonym matches
        {"", "und", false},
        {"klingonese", "und", true},
    };
    for (const auto& c : cases) {
        auto p = ParseText(WithDescription("<title-info><lang>" + c.text + "</lang><src-lang>en</src-lang></title-info>"));
        ASSERT_TRUE(p.book);
        EXPECT_EQ(p.Book().Description.TitleInfo.Lang.String(), c.want) << c.text;
        // The source language is valid in each case, which shows that a bad lang doesn't spoil it.
        EXPECT_EQ(p.Book().Description.TitleInfo.SrcLang.String(), "en");
        auto warn = p.sink->Find("Unable to parse book language");
        // An ASSERT, because warn[0] is read below.
        ASSERT_EQ(warn.size(), c.warn ? 1u : 0u) << c.text;
        if (c.warn) {
            EXPECT_EQ(utils::log::FieldText(warn[0], "lang"), c.text);
        }
    }
}

TEST(ParseBookXML, OutputInstructions) {
    // Nests one part directly in the output and another in a document class, so each must land in
    // its own list. The two unknown elements, other and stray, sit at different levels.
    auto ok = ParseText(WithDescription(
        "<output mode=\"paid\" include-all=\"require\" price=\"1.5\" currency=\"USD\">"
        "<part l:href=\"#p1\" include=\"deny\"/>"
        "<output-document-class name=\"doc\" create=\"allow\" price=\"2\"><part l:href=\"#p2\" include=\"allow\"/>"
        "<other/></output-document-class><stray/></output>"));
    ASSERT_TRUE(ok.book) << ok.book.error().Message();
    const OutputInstruction& o = ok.Book().Description.Output[0];
    EXPECT_EQ(o.Mode, "paid");
    EXPECT_EQ(o.Price, 1.5);
    EXPECT_EQ(o.Parts[0].Href, "#p1");
    EXPECT_EQ(o.Documents[0].Create, "allow");
    EXPECT_EQ(o.Documents[0].Parts[0].Include, "allow");
    // Only one of the two unknown elements may produce this message, so they aren't both logged
    // with the same text.
    EXPECT_EQ(ok.sink->Find("Unexpected tag in output instruction, ignoring").size(), 1u);

    struct Case {
        std::string output, want;
    };
    // Each row breaks one rule and keeps mode and include-all valid where they aren't the subject,
    // so that reading gets as far as the check in question. A missing attribute is reported like
    // an empty one, as in share mode "", and values are matched with their case: "Free" is
    // refused.
    const Case cases[] = {
        {"<output include-all=\"allow\"/>", "description: output: unknown share mode \"\""},
        {"<output mode=\"free\"/>", "description: output: unknown share directive \"\""},
        {"<output mode=\"Free\" include-all=\"allow\"/>", "description: output: unknown share mode \"Free\""},
        {"<output mode=\"free\" include-all=\"allow\" price=\"cheap\"/>",
         "description: output: output price: invalid number \"cheap\""},
        {"<output mode=\"free\" include-all=\"allow\"><part include=\"allow\"/></output>",
         "description: output: part missing xlink:href"},
        {"<output mode=\"free\" include-all=\"allow\"><part l:href=\"#x\"/></output>",
         "description: output: unknown share directive \"\""},
        {"<output mode=\"free\" include-all=\"allow\"><output-document-class/></output>",
         "description: output: output-document-class missing name"},
        {"<output mode=\"free\" include-all=\"allow\"><output-document-class name=\"d\" price=\"x\"/></output>",
         "description: output: output-document price: invalid number \"x\""},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(ParseText(WithDescription(c.output))), c.want) << c.output;
}

TEST(ParseBookXML, ErrorChainsNameEveryLevel) {
    // "1.5" is a number but not an integer, so the cell fails and the error has to travel up
    // through whatever encloses the table.
    const std::string bad = "<table><tr><td rowspan=\"1.5\">x</td></tr></table>";
    struct Case {
        std::string book, want;
    };
    // The chain names description, the info block and the annotation or history, but cite, poem
    // and epigraph add nothing of their own. The second row must say src-title-info, although its
    // content is read like that of title-info.
    const Case cases[] = {
        {WithDescription("<title-info><annotation>" + bad + "</annotation></title-info>"),
         "description: title-info: annotation: table cell rowspan: invalid integer \"1.5\""},
        {WithDescription("<src-title-info><annotation><cite>" + bad + "</cite></annotation></src-title-info>"),
         "description: src-title-info: annotation: table cell rowspan: invalid integer \"1.5\""},
        {WithDescription("<document-info><history><poem><epigraph>" + bad + "</epigraph></poem></history></document-info>"),
         "description: document-info: history: table cell rowspan: invalid integer \"1.5\""},
        {Fixture("bad-colspan.fb2"), "body: table cell colspan: invalid integer \"x\""},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(ParseText(c.book)), c.want);
}
