// The package document: metadata read back in both forms, the exact EPUB 3 and EPUB 2
// records, the title rules, and the manifest, spine and guide of whole runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/formats.h"
#include "convert/epub/package_docs.h"
#include "convert/epub/testing.h"

using namespace zevo;
using convert::epub::testing::MakeBook;
using convert::epub::testing::TitleInfo;
using convert::epub::testing::ReadPackage;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;

namespace {

// The input mixes usable records with ones that must be dropped or merged: a genre repeated in
// other case, a keyword equal to a genre, a blank author, a blank translator, and a sequence
// nested in another. The tests below share it, so a change here affects the expected records of
// several of them.
const std::string kRichDescription =
    TitleInfo("<genre>sf</genre><genre>SF</genre><genre>adventure</genre>"
              "<author><first-name>Ann</first-name><last-name>Lee</last-name></author>"
              "<author><nickname> </nickname></author>"
              "<author><nickname>Zed</nickname></author>"
              "<book-title>Night &amp; Day</book-title>"
              "<annotation><p>Short</p><p>story.</p></annotation>"
              "<keywords>space, Adventure; ships</keywords>"
              "<date value=\"2001-02-03\">2001</date><lang>ru</lang>"
              "<translator><nickname></nickname></translator><translator><first-name>Tom</first-name></translator>"
              "<sequence name=\"Saga\" number=\"2\"><sequence name=\"Part\" number=\"1\"/></sequence>"
              "<sequence name=\"Other\"/>") +
    "<publish-info><publisher> Pub House </publisher><isbn>978-3-16-148410-0</isbn></publish-info>";

// A single section gives a single chapter, which the tests expect as index00001.
const std::string kBody = "<body><section id=\"s1\"><title><p>One</p></title><p>text</p></section></body>";

// Renders the book first because the spine and guide are built from the chapters that rendering
// returns. It yields the package text alone, without running the whole generation.
std::string OPF(convert::epub::testing::TestBook& tb, const config::DocumentConfig& cfg = {}) {
    auto out = convert::epub::testing::Render(tb);
    return convert::epub::BuildOPF(*tb.c, tb.c->ImagesIndex, cfg, out.chapters, tb.log);
}

}  // namespace

// The reader accepts both ways of writing the metadata, so a single set of expectations runs
// against all four formats.
TEST(OPF, MetadataReadsBackInEveryFormat) {
    for (common::OutputFmt fmt : {common::OutputFmtEpub2, common::OutputFmtKepub, common::OutputFmtEpub3,
                                  common::OutputFmtKepub3}) {
        // Names the format in a failure message, as the expectations are the same in every round.
        SCOPED_TRACE(common::String(fmt));
        auto tb = MakeBook(kRichDescription, kBody, fmt);
        auto pkg = ReadPackage(OPF(*tb));
        // Stops the test with the reader's message before the result is dereferenced.
        ASSERT_TRUE(pkg) << pkg.error().Message();
        EXPECT_EQ(pkg->version, common::Traits(fmt).EPUB3 ? "3.0" : "2.0");
        // The source has "&amp;" in the title. Getting a plain "&" back shows it was escaped
        // exactly once on writing.
        EXPECT_THAT(pkg->titles, ElementsAre("Night & Day"));
        // The author without a name is left out rather than written empty.
        EXPECT_THAT(pkg->authors, ElementsAre("Ann Lee", "Zed"));
        EXPECT_THAT(pkg->translators, ElementsAre("Tom"));
        EXPECT_THAT(pkg->languages, ElementsAre("ru"));
        // The map is sorted by key, so BookId comes before ISBN whatever the order in the
        // document. The hyphens of the ISBN are gone.
        EXPECT_THAT(pkg->identifiers, ElementsAre(Pair("BookId", "0190a0a0-0000-7000-8000-000000000001"),
                                                  Pair("ISBN", "9783161484100")));
        // The description has three sequences, but only the first outer one is read back as the
        // series.
        EXPECT_EQ(pkg->series, "Saga");
        EXPECT_EQ(pkg->seriesIndex, "2");
        // Genres first, case-insensitive duplicates (a keyword equal to a genre too) gone.
        EXPECT_THAT(pkg->subjects, ElementsAre("sf", "adventure", "space", "ships"));
        // The date element holds "2001" as text and the full date in its value attribute; the
        // attribute is the one used.
        EXPECT_EQ(pkg->date, "2001-02-03");
        // The spaces around the name in the source are trimmed.
        EXPECT_EQ(pkg->publisher, "Pub House");
        // The two annotation paragraphs, "Short" and "story.", are joined with one space into
        // plain text.
        EXPECT_EQ(pkg->description, "Short story.");
    }
}

// Each entry of the list is one unbroken piece of the package, so it fixes the order and adjacency
// of the records as well as their content. The ids count input records, which is why Zed is
// creator2 and Tom translator1.
TEST(OPF, EPUB3RefinementsAndCollections) {
    auto tb = MakeBook(kRichDescription, kBody, common::OutputFmtEpub3);
    std::string opf = OPF(*tb);
    for (const char* want : {
             R"(<package xmlns="http://www.idpf.org/2007/opf" unique-identifier="BookId" version="3.0"><metadata )"
             R"(xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf"><dc:title>)",
             R"(<dc:identifier id="isbn">9783161484100</dc:identifier><meta refines="#isbn" )"
             R"(property="identifier-type" scheme="onix:codelist5">15</meta><dc:language>ru</dc:language>)"
             R"(<dc:date>2001-02-03</dc:date><dc:publisher>Pub House</dc:publisher>)",
             // The nameless author still uses up index 1; so does the nameless translator.
             R"(<dc:creator id="creator0">Ann Lee</dc:creator><meta refines="#creator0" property="role" )"
             R"(scheme="marc:relators">aut</meta><dc:creator id="creator2">Zed</dc:creator>)",
             R"(<dc:contributor id="translator1">Tom</dc:contributor><meta refines="#translator1" )"
             R"(property="role" scheme="marc:relators">trl</meta>)",
             R"(<dc:subject id="subject-genre-1">adventure</dc:subject><meta refines="#subject-genre-1" )"
             R"(property="authority">FB2</meta><meta refines="#subject-genre-1" property="term">adventure</meta>)"
             R"(<dc:subject>space</dc:subject><dc:subject>ships</dc:subject><dc:description>)",
             R"(<meta property="belongs-to-collection" id="collection1">Saga</meta><meta refines="#collection1" )"
             R"(property="collection-type">series</meta><meta refines="#collection1" )"
             R"(property="group-position">2</meta><meta property="belongs-to-collection" id="collection2">Part</meta>)"
             R"(<meta refines="#collection2" property="collection-type">set</meta><meta refines="#collection2" )"
             R"(property="group-position">1</meta><meta property="belongs-to-collection" id="collection3">Other)"
             R"(</meta><meta refines="#collection3" property="collection-type">series</meta>)"
             R"(<meta property="dcterms:modified">)",
         })
        EXPECT_THAT(opf, HasSubstr(want));
    // The modification time: YYYY-MM-DDThh:mm:ssZ, the last record of the metadata.
    const std::string open = "<meta property=\"dcterms:modified\">";
    // The position is checked before it is used, since the arithmetic below would make no sense
    // for a tag that was not found.
    auto at = opf.find(open);
    ASSERT_NE(at, std::string::npos);
    // Cuts out the text between the end of the opening tag and the next '<'. The length is the
    // position of that '<' minus the start of the text.
    std::string stamp = opf.substr(at + open.size(), opf.find('<', at + open.size()) - at - open.size());
    std::string shape = stamp;
    // Turning every digit into 'd' makes the comparison independent of the clock:
    // 2001-02-03T04:05:06Z would become dddd-dd-ddTdd:dd:ddZ.
    for (char& ch : shape)
        if (ch >= '0' && ch <= '9') ch = 'd';
    EXPECT_EQ(shape, "dddd-dd-ddTdd:dd:ddZ") << stamp;
    // Searching for the stamp together with both closing tags proves that no record follows it.
    EXPECT_THAT(opf, HasSubstr(stamp + "</meta></metadata>"));
    EXPECT_THAT(opf, Not(HasSubstr("<guide")));
    // The declaration xmlns:opf="..." does not match, because there "opf" is followed by '=' and
    // not by a colon. Any attribute such as opf:role would.
    EXPECT_THAT(opf, Not(HasSubstr("opf:")));  // beyond the namespace declaration
}

// The EPUB 2 form puts roles, schemes and events into attributes of the elements themselves, where
// the EPUB 3 form adds separate refining records.
TEST(OPF, EPUB2Attributes) {
    // Kobo's EPUB 2 flavour stands in for that whole family here; nothing in the expected package
    // is particular to it.
    auto tb = MakeBook(kRichDescription, kBody, common::OutputFmtKepub);
    std::string opf = OPF(*tb);
    // The pieces also show what is left out by what follows directly. Genres have an additional
    // fb2:genre record but the keyword "space" does not, and the metadata ends right after the
    // index of Saga, so Part and Other are not written.
    for (const char* want : {
             R"(<dc:identifier id="BookId">0190a0a0-0000-7000-8000-000000000001</dc:identifier>)"
             R"(<dc:identifier opf:scheme="ISBN">9783161484100</dc:identifier>)",
             R"(<dc:date opf:event="publication">2001-02-03</dc:date>)",
             R"(<dc:creator opf:role="aut">Ann Lee</dc:creator><dc:creator opf:role="aut">Zed</dc:creator>)"
             R"(<dc:contributor opf:role="trl">Tom</dc:contributor>)",
             R"(<dc:subject>sf</dc:subject><meta name="fb2:genre" content="sf"/><dc:subject>adventure</dc:subject>)"
             R"(<meta name="fb2:genre" content="adventure"/><dc:subject>space</dc:subject>)",
             R"(<meta name="calibre:series" content="Saga"/><meta name="calibre:series_index" content="2"/>)"
             R"(</metadata>)",
             R"(<spine toc="ncx"><itemref idref="index00001"/></spine><guide><reference type="text" )"
             R"(title="Start" href="index00001.xhtml"/></guide></package>)",
         })
        EXPECT_THAT(opf, HasSubstr(want));
    // Neither refinements nor the modification time may appear, as both belong to the EPUB 3 form.
    EXPECT_THAT(opf, Not(HasSubstr("refines")));
    EXPECT_THAT(opf, Not(HasSubstr("dcterms:modified")));
}

// Walks through the sources of the title in order: the template's result, the book's own title,
// and finally the name of the book's file.
TEST(OPF, Title) {
    struct Case {
        std::string name, bookTitle, tmpl;
        bool translit;
        std::string want;
        // Tells whether the case must log a warning; only the template that cannot be used does.
        bool warned;
    };
    // Two of the rows look alike but differ. "{{ .Title" is never closed, so it fails, is reported
    // and gives way to the book title. The conditional is a valid template that yields nothing, so
    // the file name is used without a warning.
    const std::vector<Case> cases = {
        {"book title", "Night", "", false, "Night", false},
        {"template", "Night", "{{ .Title }} (x)", false, "Night (x)", false},
        {"failing template keeps the book title", "Night", "{{ .Title", false, "Night", true},
        {"empty expansion names the book after its file", "Night", "{{ if false }}x{{ end }}", false, "test-book",
         false},
        {"no title at all", "", "", false, "test-book", false},
        {"transliterated", "Мир", "", true, "Mir", false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // For the row without a title this writes an empty book-title element rather than leaving
        // the element out.
        auto tb = MakeBook(TitleInfo("<book-title>" + tc.bookTitle + "</book-title><lang>en</lang>"), kBody,
                           common::OutputFmtEpub3);
        // A new configuration in each round keeps the template and the transliteration flag of one
        // case from reaching the next.
        config::MetainformationConfig cfg;
        cfg.TitleTemplate = tc.tmpl;
        cfg.Transliterate = tc.translit;
        EXPECT_EQ(convert::epub::PackageTitle(*tb->c, cfg, tb->log), tc.want);
        // Checks the count in both directions: exactly one warning for the failing template and
        // none in the other cases.
        EXPECT_EQ(tb->sink->Find("Unable to prepare title for generated OPF").size(), tc.warned ? 1u : 0u);
    }
}

// Metadata that cannot be validated is dropped with a warning, and the package is still built.
TEST(OPF, UnusableMetadataIsLeftOut) {
    // The ISBN has a wrong check digit. The first twelve digits, weighted 1 and 3 in turn, add up
    // to 100, so the last must be 0 and not 9. The date has neither a value attribute nor a text
    // that is a date.
    auto tb = MakeBook(TitleInfo("<book-title>T</book-title><date>someday</date><lang>en</lang>") +
                           "<publish-info><isbn>978-3-16-148410-9</isbn></publish-info>",
                       kBody, common::OutputFmtEpub3);
    std::string opf = OPF(*tb);
    // The lower-case word is what the EPUB 3 form would write as the id of the record and as the
    // target of its refinement, so neither may be present.
    EXPECT_THAT(opf, Not(HasSubstr("isbn")));
    EXPECT_THAT(opf, Not(HasSubstr("dc:date")));
    // Each dropped value is reported once, so a second attempt to write it would show up here.
    EXPECT_EQ(tb->sink->Find("Invalid ISBN metadata, skipping").size(), 1u);
    EXPECT_EQ(tb->sink->Find("Invalid date metadata, skipping").size(), 1u);

    // An ISBN-10 is typed "02".
    auto ten = MakeBook(TitleInfo("<book-title>T</book-title><lang>en</lang>") +
                            "<publish-info><isbn>0-306-40615-2</isbn></publish-info>",
                        kBody, common::OutputFmtKepub3);
    // The number is valid: its digits weighted from 10 down to 1 add up to 132, which is 12 times
    // 11. It therefore passes the check and gets its own type.
    EXPECT_THAT(OPF(*ten), HasSubstr(R"(scheme="onix:codelist5">02</meta>)"));
}

namespace {

// Switches on the generated annotation page and places the contents page before the text. Together
// with the cover page this gives the runs below three pages that are not chapters of the book.
config::DocumentConfig AllPagesConfig() {
    config::DocumentConfig cfg;
    cfg.Annotation.Enable = true;
    cfg.Annotation.Title = "About";
    cfg.Annotation.InTOC = true;
    cfg.TOCPage.Placement = common::TOCPagePlacementBefore;
    return cfg;
}

// A book with an annotation, a cover, floating notes in a file whose plain name the
// book already uses, and an image whose id is no XML name.
std::unique_ptr<convert::epub::testing::TestBook> FullBook(common::OutputFmt fmt) {
    // The section id "footnotes" is there to collide with the usual name of the notes file, which
    // is why the manifest test expects footnotes-1.xhtml.
    auto tb = MakeBook(TitleInfo("<book-title>T</book-title><annotation><p>About it.</p></annotation><lang>en</lang>"),
                       "<body><section id=\"footnotes\"><title><p>One</p></title><p>see<a l:href=\"#n1\">1</a> "
                       "<image l:href=\"#1 pic\"/></p></section></body>"
                       "<body name=\"notes\"><section id=\"n1\"><p>note</p></section></body>",
                       fmt, common::FootnotesModeFloat);
    // The cover is registered under "cov", a name that does not contain the word "cover". The run
    // without a cover relies on this when it searches the whole package for that word.
    convert::epub::testing::AddImage(*tb->c, "cov", "images/img00001.png");
    // XML names may not start with a digit or contain a space. The manifest therefore has to turn
    // "1 pic" into an id of its own, expected as "img-1_pic".
    convert::epub::testing::AddImage(*tb->c, "1 pic", "images/img00002.png");
    tb->c->CoverID = "cov";
    return tb;
}

}  // namespace

// Unlike the tests above, this one reads content.opf from a finished run, so it sees the generated
// pages and files that the rendered chapters alone do not include.
TEST(OPF, ManifestSpineAndGuideOfAWholeRun) {
    auto run = convert::epub::testing::Generate(FullBook(common::OutputFmtEpub2), AllPagesConfig());
    auto pkg = ReadPackage(run->Entry("content.opf"));
    ASSERT_TRUE(pkg) << pkg.error().Message();
    std::vector<std::string> items;
    // Id, path and type are joined into one line per item, so a mismatch shows the whole entry.
    for (const auto& it : pkg->manifest) items.push_back(it.id + " " + it.href + " " + it.mediaType);
    // The order is part of the expectation: contents file and stylesheet, generated pages,
    // chapters, then images. The cover image has a fixed id instead of one made from its own.
    EXPECT_THAT(items, ElementsAre("ncx toc.ncx application/x-dtbncx+xml", "stylesheet stylesheet.css text/css",
                                   "cover-page cover.xhtml application/xhtml+xml",
                                   "toc-page toc-page.xhtml application/xhtml+xml",
                                   "annotation-page annotation-page.xhtml application/xhtml+xml",
                                   "index00001 index00001.xhtml application/xhtml+xml",
                                   "notes00000 footnotes-1.xhtml application/xhtml+xml",
                                   "book-cover-image images/img00001.png image/png",
                                   "img-1_pic images/img00002.png image/png"));
    // The cover page and the floating notes are marked "no", which takes them out of the linear
    // reading order. An empty second value means the attribute was not written.
    EXPECT_THAT(pkg->spine, ElementsAre(Pair("cover-page", "no"), Pair("toc-page", ""), Pair("annotation-page", ""),
                                        Pair("index00001", ""), Pair("notes00000", "no")));
    // The start skips the generated pages.
    EXPECT_THAT(pkg->guide, ElementsAre(Pair("cover", "cover.xhtml"), Pair("toc", "toc-page.xhtml"),
                                        Pair("text", "index00001.xhtml")));

    auto cfg = AllPagesConfig();
    // The flag moves the start of reading to the cover page. The same configuration is used again
    // for the last run, where the flag is still on.
    cfg.OpenFromCover = true;
    auto fromCover = convert::epub::testing::Generate(FullBook(common::OutputFmtKepub), cfg);
    EXPECT_THAT(ReadPackage(fromCover->Entry("content.opf"))->guide.back(), Pair("text", "cover.xhtml"));

    // Without the cover image nothing names a cover, and reading starts at the text.
    auto noCover = FullBook(common::OutputFmtEpub2);
    // No image has this id, so there is no cover to show. As the configuration still asks to open
    // from the cover, the run proves that the start falls back to the first chapter.
    noCover->c->CoverID = "missing";
    // Generate takes over the book, so noCover must not be used after this line.
    auto run2 = convert::epub::testing::Generate(std::move(noCover), cfg);
    std::string opf = run2->Entry("content.opf");
    EXPECT_THAT(opf, Not(HasSubstr("cover")));
    EXPECT_THAT(ReadPackage(opf)->guide.back(), Pair("text", "index00001.xhtml"));
}

// The EPUB 3 manifest marks special items by a property instead of by guide entries or a spine
// attribute.
TEST(OPF, EPUB3ItemProperties) {
    auto run = convert::epub::testing::Generate(FullBook(common::OutputFmtKepub3), AllPagesConfig());
    auto pkg = ReadPackage(run->Entry("content.opf"));
    ASSERT_TRUE(pkg);
    std::map<std::string, std::string> props;
    for (const auto& it : pkg->manifest)
        if (!it.properties.empty()) props[it.id] = it.properties;
    // Only items with properties were collected, so the annotation page, the contents page, the
    // chapter and the notes must have none. The map sorts the three by id, not by their place in
    // the manifest.
    EXPECT_THAT(props, ElementsAre(Pair("book-cover-image", "cover-image"), Pair("cover-page", "svg"),
                                   Pair("nav", "nav")));
    // The EPUB 2 spine has toc="ncx" here; in this format the spine must carry no attribute at
    // all.
    EXPECT_THAT(pkg->spineAttrs, IsEmpty());
    EXPECT_THAT(pkg->guide, IsEmpty());
}

TEST(OPF, GuideWithoutChapters) {
    auto tb = MakeBook(TitleInfo("<book-title>T</book-title><lang>en</lang>"), kBody, common::OutputFmtEpub2);
    // Calls the builder directly with an empty chapter list, because the helper would render the
    // book and pass its chapter along.
    std::string opf = convert::epub::BuildOPF(*tb->c, tb->c->ImagesIndex, {}, {}, tb->log);
    // No chapter and no cover: no reference rather than one without a target.
    EXPECT_THAT(opf, HasSubstr("<spine toc=\"ncx\"/><guide/>"));
}

// An outer sequence without a name holds a named one, so the test can tell skipping a single
// record from skipping the whole branch.
TEST(OPF, NamelessSequenceWritesNoEmptySeries) {
    const std::string desc =
        TitleInfo("<book-title>T</book-title><lang>en</lang><sequence name=\"\"><sequence name=\"Inner\" "
                  "number=\"3\"/></sequence>");
    // The book is a temporary that lives until the end of this statement, which is enough because
    // the helper returns the package as a string.
    std::string epub3 = OPF(*MakeBook(desc, kBody, common::OutputFmtEpub3));
    // The nameless sequence still takes its number; its child is written.
    EXPECT_THAT(epub3, Not(HasSubstr("id=\"collection1\"")));
    // Inner keeps the number 2 and the type "set", as a nested sequence does in the rich
    // description. Skipping its parent neither renumbers it nor turns it into a series.
    EXPECT_THAT(epub3, HasSubstr(R"(<meta property="belongs-to-collection" id="collection2">Inner</meta><meta )"
                                 R"(refines="#collection2" property="collection-type">set</meta>)"));
    // The EPUB 2 form records only the outer sequence, so here the child does not take its place.
    // The searched text is also the start of the index record's name, so that record is ruled out
    // as well.
    EXPECT_THAT(OPF(*MakeBook(desc, kBody, common::OutputFmtEpub2)), Not(HasSubstr("calibre:series")));
}
