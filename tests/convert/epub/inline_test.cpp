// Flow and inline content: Kobo spans, page markers, drop caps, links, images, tables,
// and the ids and references that documents write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/formats.h"
#include "content/text/splitter.h"
#include "convert/epub/testing.h"

using namespace zevo;
using convert::epub::BuildStyleAttr;
using convert::epub::EncodeURLReference;
using convert::epub::IDMap;
using convert::epub::XMLLang;
using convert::epub::testing::AddImage;
using convert::epub::testing::Inner;
using convert::epub::testing::Make;
using convert::epub::testing::Render;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Wraps content in one body with one section whose id is "s", so links in the tests can point at
// "#s" and the content is reachable as Bodies[0].Sections[0].Content.
std::string Section(std::string_view content) {
    return "<body><section id=\"s\">" + std::string(content) + "</section></body>";
}

// Renders the book and returns the inside of its first chapter document. Rendering fills tb.st, so
// a test changes tb.c (splitter, page size, images, styles) before this call and reads page, link
// and image records from tb.st after it.
std::string FirstDoc(convert::epub::testing::TestBook& tb) { return Inner(Render(tb).Doc("index00001.xhtml")); }

}  // namespace

// Span ids read kobo, paragraph number, segment number. "Intro." is 1.1 and the two sentences of
// the next paragraph are 2.1 and 2.2, with the space between them kept in the first. The paragraph
// of white space gets no span.
TEST(KoboSpans, SentencesParagraphsAndWhiteSpace) {
    auto tb = Make(Section("<p>Intro.</p><p>One. Two.</p><p> </p>"), common::OutputFmtKepub);
    // The splitter has to be in place before rendering, since it decides where a text run is cut
    // into sentences.
    tb->c->Splitter = content::text::NewSplitter(*common::LanguageTag::Parse("en"), {});
    ASSERT_TRUE(tb->c->Splitter);
    std::string doc = FirstDoc(*tb);
    EXPECT_THAT(doc, HasSubstr("<p><span class=\"koboSpan\" id=\"kobo.1.1\">Intro.</span></p>"
                               "<p><span class=\"koboSpan\" id=\"kobo.2.1\">One. </span>"
                               "<span class=\"koboSpan\" id=\"kobo.2.2\">Two.</span></p><p> </p>"));

    // Without a model for the language each text run is one span.
    auto plain = Make(Section("<p>One. Two.</p>"), common::OutputFmtKepub);
    EXPECT_THAT(FirstDoc(*plain), HasSubstr("<p><span class=\"koboSpan\" id=\"kobo.1.1\">One. Two.</span></p>"));
    // Other formats write no spans, yet count the same paragraphs.
    auto epub = Make(Section("<p>One. Two.</p>"), common::OutputFmtEpub3);
    EXPECT_THAT(FirstDoc(*epub), HasSubstr("<p>One. Two.</p>"));
}

// A block image takes a paragraph number of its own (1), so the paragraph after it is number 2.
// Segments in that paragraph are numbered across inline markup: "a " is 2.1, the emphasised "b"
// 2.2 and the inline image 2.3. The span goes inside the emphasis element but around the image.
TEST(KoboSpans, ImagesVignettesAndStyledRuns) {
    auto tb = Make(Section("<image l:href=\"#pic\"/><p>a <emphasis>b</emphasis><image l:href=\"#pic\"/></p>"),
                   common::OutputFmtKepub);
    // The key is the link target without its "#", and the file name is what ends up in src.
    // Without this entry no img element would be written.
    AddImage(*tb->c, "pic", "images/img00001.png");
    std::string doc = FirstDoc(*tb);
    EXPECT_THAT(doc,
                HasSubstr("<div class=\"image\"><span class=\"koboSpan\" id=\"kobo.1.1\"><img class=\"image-block\" "
                          "src=\"images/img00001.png\" alt=\"\"/></span></div>"));
    EXPECT_THAT(doc, HasSubstr("<p><span class=\"koboSpan\" id=\"kobo.2.1\">a </span><em><span class=\"koboSpan\" "
                               "id=\"kobo.2.2\">b</span></em><span class=\"koboSpan\" id=\"kobo.2.3\"><img "
                               "class=\"image-inline\" src=\"images/img00001.png\" alt=\"\"/></span></p>"));
}

// 1250 characters at 500 a page make three pages of 500, 500 and 250, so markers are expected
// after characters 500 and 1000. The run has no space in it, so the cuts fall at exactly those
// places.
TEST(PageMap, MarkersEveryPageSizeCodePoints) {
    auto tb = Make(Section("<p>" + std::string(1250, 'x') + "</p>"), common::OutputFmtEpub2);
    tb->c->PageSize = 500;
    std::string doc = FirstDoc(*tb);
    std::string want = "<p>" + std::string(500, 'x') + "<span id=\"page2\" class=\"page-marker\"/>" +
                       std::string(500, 'x') + "<span id=\"page3\" class=\"page-marker\"/>" + std::string(250, 'x') +
                       "</p>";
    EXPECT_THAT(doc, HasSubstr(want));
    EXPECT_EQ(tb->st->TotalPages, 3);
    ASSERT_EQ(tb->st->PagesIn("index00001.xhtml").size(), 3u);
    // The first page is recorded without a span id because no marker is written for it, which is
    // why marker ids start at page2.
    EXPECT_EQ(tb->st->PagesIn("index00001.xhtml")[0].SpanID, "");
}

TEST(PageMap, MarkerInEmptyElementGoesToItsBlock) {
    // A page that ends exactly with a paragraph puts the next page's marker before the
    // next paragraph's first text.
    auto tb = Make(Section("<p>" + std::string(500, 'a') + "</p><p><strong>bold</strong></p>"), common::OutputFmtEpub2);
    // The page size equals the length of the first paragraph, so the page fills on its last
    // character.
    tb->c->PageSize = 500;
    std::string doc = FirstDoc(*tb);
    // The marker is expected inside the first paragraph, after its last letter, and not within the
    // strong element that follows.
    EXPECT_THAT(doc, HasSubstr(std::string(500, 'a') + "<span id=\"page2\" class=\"page-marker\"/></p>"));
}

// Page markers where pages fill inside the first word of a run (after an inline element,
// in one, at a paragraph start, after a drop cap): never between two letters, in plain
// EPUB as in Kobo spans. Words of many lengths in many runs, so that many pages fill
// in every kind of place.
TEST(PageMap, MarkersNeverStandBetweenTwoLetters) {
    std::string paras;
    // A fixed seed repeats the same text on each run, so a failure can be reproduced.
    std::uint32_t seed = 7;
    // A linear congruential generator giving 0 to n - 1, where n must not be zero. Unsigned
    // overflow wraps by definition, and the high 16 bits are taken because the low bits of such a
    // generator repeat after short periods. From seed 7 the first draw is 52332, so next(30) gives
    // 12 and the first paragraph gets 8 + 12 = 20 words.
    auto next = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int p = 0; p < 60; ++p) {
        paras += "<p>";
        for (std::uint32_t w = 0, words = 8 + next(30); w < words; ++w) {
            if (w > 0) paras += ' ';
            // A word is one letter from a to z repeated 1 to 14 times, far shorter than a page.
            // Words are parted by spaces, so a marker with letters on both sides must have cut a
            // word.
            std::string word(1 + next(14), static_cast<char>('a' + next(26)));
            // Cases 0 and 1 put a word at the start of an inline element, and the strong one also
            // has a space inside. The other three values leave plain text.
            switch (next(5)) {
                case 0: paras += "<emphasis>" + word + "</emphasis>"; break;
                case 1: paras += "<strong>" + word + " " + word + "</strong>"; break;
                default: paras += word;
            }
        }
        paras += "</p>";
    }
    for (common::OutputFmt fmt : {common::OutputFmtEpub2, common::OutputFmtKepub}) {
        auto tb = Make(Section(paras), fmt);
        tb->c->PageSize = 500;
        auto& items = tb->c->Book->Bodies[0].Sections[0].Content;
        // Each third paragraph (0, 3, up to 57) asks for a drop cap, which parts the first letter
        // of a word from the rest by markup and so adds another place where a marker could split
        // it.
        for (std::size_t i = 0; i < items.size(); i += 3) items[i].Paragraph()->Style = "has-dropcap";
        const std::string doc = FirstDoc(*tb);
        std::size_t markers = 0;
        const std::string mark = "class=\"page-marker\"/>";
        for (std::size_t at = doc.find(mark); at != std::string::npos; at = doc.find(mark, at + 1)) {
            ++markers;
            // The nearest characters of text on either side, inline markup skipped (any
            // other element parts words).
            auto inlineTag = [&](std::size_t lt) {
                // lt is the index of the opening angle bracket. A closing tag has a slash to step
                // over, and the name then runs up to a space, a slash or the closing bracket. The
                // name span covers Kobo spans, drop caps and other markers alike.
                const std::size_t from = lt + (doc[lt + 1] == '/' ? 2 : 1);
                const std::string name = doc.substr(from, doc.find_first_of(" />", from) - from);
                return name == "span" || name == "em" || name == "strong";
            };
            // The search found the class attribute, so this steps back to the start of the marker
            // element. The loop then jumps over one tag at a time towards the front until it meets
            // text or an element that is not inline, which clears letterBefore.
            std::size_t b = doc.rfind("<span id=\"page", at);
            bool letterBefore = true;
            while (letterBefore && b > 0 && doc[b - 1] == '>') {
                b = doc.rfind('<', b - 1);
                letterBefore = inlineTag(b);
            }
            // The same walk forwards, from just behind the marker.
            std::size_t e = at + mark.size();
            bool letterAfter = true;
            while (letterAfter && e < doc.size() && doc[e] == '<') {
                letterAfter = inlineTag(e);
                e = doc.find('>', e) + 1;
            }
            // The index checks cover a marker at either end of the document. The cast is needed
            // because isalpha is undefined for negative char values, which bytes of UTF-8 text can
            // be.
            letterBefore = letterBefore && b > 0 && std::isalpha(static_cast<unsigned char>(doc[b - 1]));
            letterAfter = letterAfter && e < doc.size() && std::isalpha(static_cast<unsigned char>(doc[e]));
            EXPECT_FALSE(letterBefore && letterAfter)
                << common::Ext(fmt) << ": " << doc.substr(b >= 40 ? b - 40 : 0, e - b + 80);
        }
        // One marker fewer than pages, as the first page has none. The lower bound on the next
        // line keeps the test from passing on a text with hardly any markers to check.
        EXPECT_EQ(markers, static_cast<std::size_t>(tb->st->TotalPages - 1));
        EXPECT_GT(markers, 20u);
    }
}

// Only text directly in the paragraph can give the drop cap. The "O" sits in an emphasis element
// and is passed over, so "nce" splits into "n" and "ce". The second paragraph has no direct text
// and stays whole, though it keeps its class.
TEST(Dropcaps, FirstPlainTextSegmentCarriesTheLetter) {
    auto tb = Make(Section("<p style=\"has-dropcap\"><emphasis>O</emphasis>nce</p><p style=\"has-dropcap\"><strong>"
                           "x</strong></p>"),
                   common::OutputFmtEpub2);
    // The reader keeps a style attribute as the paragraph's classes.
    for (auto& item : tb->c->Book->Bodies[0].Sections[0].Content) item.Paragraph()->Style = "has-dropcap";
    std::string doc = FirstDoc(*tb);
    EXPECT_THAT(doc, HasSubstr("<p class=\"has-dropcap\"><em>O</em><span class=\"dropcap\">n</span>ce</p>"));
    EXPECT_THAT(doc, HasSubstr("<p class=\"has-dropcap\"><strong>x</strong></p>"));

    // In Kobo output the letter becomes a segment of its own: its span lies inside the drop cap
    // span, and the rest of the word takes the next segment number.
    auto kobo = Make(Section("<p>Once</p>"), common::OutputFmtKepub);
    kobo->c->Book->Bodies[0].Sections[0].Content[0].Paragraph()->Style = "has-dropcap";
    EXPECT_THAT(FirstDoc(*kobo), HasSubstr("<p class=\"has-dropcap\"><span class=\"dropcap\"><span class=\"koboSpan\" "
                                           "id=\"kobo.1.1\">O</span></span><span class=\"koboSpan\" "
                                           "id=\"kobo.1.2\">nce</span></p>"));
}

TEST(Links, KindsAttributesAndNesting) {
    const std::string notes =
        "<body name=\"notes\"><section id=\"note1\"><title><p>1</p></title><p>n</p></section></body>";
    // note1 is linked twice, once directly and once from inside the link to "#s". The inner link
    // is flattened to text, giving "xin", and leaves no back link, so one reference is expected
    // for the note.
    const std::string text =
        "<p><a l:href=\"#note1\">1</a> <a l:href=\"#s\">here</a> <a "
        "l:href=\"http://example.com/a b\">out</a> <a>bare</a> <a l:href=\"#s\">x<a "
        "l:href=\"#note1\">in</a></a> <a l:href=\"other.html#x\">rel</a></p>";
    auto epub3 = Make(Section(text) + notes, common::OutputFmtEpub3, common::FootnotesModeFloat);
    std::string doc = FirstDoc(*epub3);
    EXPECT_THAT(doc, HasSubstr("<a id=\"ref-note1-1\" epub:type=\"noteref\" role=\"doc-noteref\" "
                               "class=\"link-footnote\" href=\"footnotes.xhtml#note1\">1</a>"
                               " <a href=\"#s\" class=\"link-internal\">here</a>"
                               " <a href=\"http://example.com/a%20b\" class=\"link-external\">out</a>"
                               " <a>bare</a>"
                               // A link inside a link keeps only its text.
                               " <a href=\"#s\" class=\"link-internal\">xin</a>"
                               // A file beside the book is not in the package.
                               " <a class=\"link-external\">rel</a>"));
    // Footnote references are counted per note, and only rendered ones count.
    ASSERT_EQ(epub3->st->BackLinkIndex.at("note1").size(), 1u);

    // A new book starts the reference count again, hence the same ref-note1-1. EPUB 2 output lacks
    // the epub:type and role attributes.
    auto epub2 = Make(Section(text) + notes, common::OutputFmtEpub2, common::FootnotesModeFloat);
    EXPECT_THAT(FirstDoc(*epub2), HasSubstr("<a id=\"ref-note1-1\" class=\"link-footnote\" "
                                            "href=\"footnotes.xhtml#note1\">1</a>"));
}

TEST(Images, MissingImagesAreNotWrittenButCountAsUsed) {
    auto tb = Make(Section("<image l:href=\"#gone\" id=\"im\"/><p>a<image l:href=\"#pic\" l:title=\"t\"/></p>"
                           "<image l:href=\"#pic\" title=\"T\" alt=\"A\"/>"),
                   common::OutputFmtEpub2);
    AddImage(*tb->c, "pic", "images/img00002.png");
    std::string doc = FirstDoc(*tb);
    // The wrapper of the missing image stays, empty, and still carries the id.
    EXPECT_THAT(doc, HasSubstr("<div class=\"image\" id=\"im\"/>"));
    // The l:title of the inline image is not written, whereas the block image below keeps its
    // title and alt.
    EXPECT_THAT(doc, HasSubstr("<img class=\"image-inline\" src=\"images/img00002.png\" alt=\"\"/>"));
    EXPECT_THAT(doc, HasSubstr("<img class=\"image-block\" src=\"images/img00002.png\" alt=\"A\" title=\"T\"/>"));
    EXPECT_TRUE(tb->st->UsedImageIDs.contains("gone"));
    EXPECT_TRUE(tb->st->UsedImageIDs.contains("pic"));
}

TEST(Tables, CellsSpansStylesAndEmptyRows) {
    auto tb = Make(Section("<table id=\"t\"><tr align=\"center\"><th colspan=\"2\">H</th></tr><tr></tr>"
                           "<tr><td rowspan=\"1\" align=\"right\" valign=\"top\">a</td><td colspan=\"1\" "
                           "style=\"color:red\" align=\"left\">b</td></tr></table><table><tr></tr></table>"),
                   common::OutputFmtEpub2);
    std::string doc = FirstDoc(*tb);
    // Alignments turn into CSS on the row or cell that states them, and after an existing style
    // they are appended. Spans of 1 are dropped as they say nothing, and so is the row without
    // cells.
    EXPECT_THAT(doc, HasSubstr("<table id=\"t\"><tr style=\"text-align: center;\"><th colspan=\"2\">H</th></tr>"
                               "<tr><td style=\"text-align: right; vertical-align: top;\">a</td>"
                               "<td style=\"color:red; text-align: left;\">b</td></tr></table>"));
    // A table without cells is no valid markup and is left out.
    EXPECT_THAT(doc, Not(HasSubstr("<table><tr/>")));
    EXPECT_THAT(doc, Not(HasSubstr("<table/>")));
}

TEST(BuildStyleAttr, JoinsAlignments) {
    struct Case {
        std::string style, align, valign, want;
    };
    // A semicolon is added to the given style only when an alignment follows and it does not end
    // in one already. So "a:b" alone comes back unchanged and "a:b;" gets no second semicolon.
    for (const Case& tc : std::vector<Case>{{"color:red", "center", "", "color:red; text-align: center;"},
                                            {"", "right", "top", "text-align: right; vertical-align: top;"},
                                            {"a:b;", "", "middle", "a:b; vertical-align: middle;"},
                                            {"a:b", "", "", "a:b"}})
        EXPECT_EQ(BuildStyleAttr(tc.style, tc.align, tc.valign), tc.want) << tc.style << "|" << tc.align;
}

TEST(IDs, BookIdsAreValidNamesAndLinksAgree) {
    // "1 st" is no valid XML name: it starts with a digit and has a space. The other two are valid
    // but have the form of ids the writer makes for page markers and Kobo spans, so they get the
    // prefix too.
    auto tb = Make(Section("<p id=\"1 st\">a</p><p id=\"page2\">b</p><p id=\"kobo.1.1\">c</p>"
                           "<p><a l:href=\"#1 st\">x</a><a l:href=\"#page2\">y</a></p>"),
                   common::OutputFmtKepub);
    std::string doc = FirstDoc(*tb);
    EXPECT_THAT(doc, HasSubstr("<p id=\"zv-1_st\">"));
    EXPECT_THAT(doc, HasSubstr("<p id=\"zv-page2\">"));
    EXPECT_THAT(doc, HasSubstr("<p id=\"zv-kobo.1.1\">"));
    EXPECT_THAT(doc, HasSubstr("<a href=\"#zv-1_st\" class=\"link-internal\">"));
    EXPECT_THAT(doc, HasSubstr("<a href=\"#zv-page2\" class=\"link-internal\">"));

    // Mapped names avoid book ids and each other.
    fb2::IDIndex book;
    book.Add("zv-a_b", fb2::kRefParagraph);
    IDMap ids(&book);
    // "a b" would become zv-a_b, which the book already uses, so it gets -2. "a:b" reduces to the
    // same name and gets -3. Asking for "a b" again must return the first answer, or a link and
    // its target would part ways.
    EXPECT_EQ(ids.Book("a b"), "zv-a_b-2");
    EXPECT_EQ(ids.Book("a:b"), "zv-a_b-3");
    EXPECT_EQ(ids.Book("a b"), "zv-a_b-2");
    EXPECT_EQ(ids.Book("fine_id-1.2"), "fine_id-1.2");
    EXPECT_EQ(ids.Generated("ref-n 1-1"), "zv-ref-n_1-1");
    EXPECT_EQ(ids.Generated("ref-n1-1"), "ref-n1-1");
}

TEST(IDs, LinksToUnrenderedTargetsLoseTheirHrefAndIdsStayUnique) {
    // The epigraph's id does not reach the document, so the link to it keeps its text and class
    // but no href. Of two equal ids the first element keeps it and the second is written without
    // one.
    auto tb = Make(Section("<epigraph id=\"ep\"><p>e</p></epigraph><p><a l:href=\"#ep\">to epigraph</a></p>"
                           "<p id=\"twice\">1</p><p id=\"twice\">2</p>"),
                   common::OutputFmtEpub2);
    std::string doc = FirstDoc(*tb);
    EXPECT_THAT(doc, HasSubstr("<a class=\"link-internal\">to epigraph</a>"));
    EXPECT_THAT(doc, HasSubstr("<p id=\"twice\">1</p><p>2</p>"));
}

TEST(URLReferences, EncodesWhatMustBeEncoded) {
    struct Case {
        std::string in, want;
    };
    // A percent sign is encoded unless two hex digits follow it, and only the first "#" starts a
    // fragment. Square brackets stay in an IPv6 host but are encoded in the path, and letters
    // outside ASCII are left alone.
    for (const Case& tc : std::vector<Case>{
             {"http://example.com/a b", "http://example.com/a%20b"},
             {"http://e.com/?q=\"x\"<y>", "http://e.com/?q=%22x%22%3Cy%3E"},
             {"http://e.com/100%", "http://e.com/100%25"},
             {"http://e.com/%41", "http://e.com/%41"},
             {"http://e.com/a#b#c", "http://e.com/a#b%23c"},
             {"http://[::1]/x[1]", "http://[::1]/x%5B1%5D"},
             {"mailto:a@b.c", "mailto:a@b.c"},
             {"http://пример.рф/путь", "http://пример.рф/путь"},
         })
        EXPECT_EQ(EncodeURLReference(tc.in), tc.want) << tc.in;
    for (std::string_view href : {"http://e.com", "mailto:a@b.c", "x-y.z+w:rest"})
        EXPECT_TRUE(convert::epub::HasURLScheme(href)) << href;
    // No scheme here: there is no colon, a slash comes before it, the name starts with a digit, or
    // nothing stands before the colon.
    for (std::string_view href : {"other.html", "dir/a:b", "1http://e.com", ":x", "../up.fb2#id"})
        EXPECT_FALSE(convert::epub::HasURLScheme(href)) << href;
}

TEST(XMLLang, ValidTagsOnly) {
    EXPECT_EQ(XMLLang("ru"), "ru");
    EXPECT_EQ(XMLLang("en-GB"), "en-GB");
    // An underscore is accepted as a separator and turned into a hyphen. Text that cannot be a
    // language tag gives an empty string, just as empty input does.
    EXPECT_EQ(XMLLang("en_US"), "en-US");
    EXPECT_EQ(XMLLang(""), "");
    EXPECT_EQ(XMLLang("русский язык"), "");
}
