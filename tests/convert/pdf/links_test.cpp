// What points somewhere in the written file: named destinations, link annotations,
// the outline, dead internal links, and the back-link pages and texts resolved after
// a layout.
#include "convert/pdf/links.h"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "content/content.h"
#include "content/writer_state.h"
#include "convert/pdf/document.h"
#include "convert/pdf/docwriter/objects.h"
#include "convert/pdf/layout/inline_runs.h"
#include "convert/pdf/testing.h"

namespace zevo::convert::pdf {
namespace {

using namespace model;
using pdf::testing::ObjectText;

// Expected texts go through the writer's own formatter, so these tests check which strings stand
// where and not how a string is encoded.
std::string Hex(std::string_view s) { return docwriter::Format(docwriter::HexString{std::string(s)}); }
std::string Title(std::string_view s) { return docwriter::Format(docwriter::UTF16TextString(s)); }

// Pages numbered 3, 7, 9, ... as the document build numbers them.
std::vector<pdfPage> NumberedPages(std::vector<std::vector<std::string>> anchors) {
    std::vector<pdfPage> pages(anchors.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // The first page is object 3 and the later ones follow from 5 + 2 * i: index 1 gives 7,
        // index 2 gives 9. The tests below name these numbers literally, so a change here breaks
        // their expected references.
        pages[i].ObjectID = i == 0 ? 3 : static_cast<std::int64_t>(5 + 2 * i);
        pages[i].Anchors = std::move(anchors[i]);
    }
    return pages;
}

std::shared_ptr<structure::TOCEntry> Entry(std::string id, std::string title,
                                           std::vector<std::shared_ptr<structure::TOCEntry>> children = {}) {
    auto e = std::make_shared<structure::TOCEntry>();
    e->ID = std::move(id);
    e->Title = std::move(title);
    e->Children = std::move(children);
    return e;
}

pdfTOC Source(const std::vector<std::shared_ptr<structure::TOCEntry>>& entries) {
    return structure::Contents::From(entries);
}

// The objects the outline writes, as a finished file.
std::string WrittenOutline(const pdfOutlines& o) {
    // Object 1 is an empty dictionary that serves only as the root reference Finish is given. The
    // checks are EXPECT because gtest's ASSERT macros need a function returning void; a failed
    // Finish yields empty text, and the caller's comparisons then fail too.
    docwriter::Writer w = docwriter::NewWriter("1.4");
    EXPECT_TRUE(writeOutlineObjects(w, o).has_value());
    EXPECT_TRUE(w.Object(1, docwriter::Dict{}).has_value());
    auto out = w.Finish(docwriter::Ref{1, 0}, std::nullopt);
    EXPECT_TRUE(out.has_value());
    return out.value_or("");
}

// The Catalog-like object 1 that the named destinations are written into, as text.
std::string WrittenDestinations(const std::vector<pdfPage>& pages) {
    // The function under test adds entries to a dictionary that is already open, so the helper
    // opens the object and writes the brackets around the call itself.
    docwriter::Writer w = docwriter::NewWriter("1.4");
    EXPECT_TRUE(w.Open(1).has_value());
    EXPECT_TRUE(w.Append("<<").has_value());
    EXPECT_TRUE(writeNamedDestinations(w, pages).has_value());
    EXPECT_TRUE(w.Append(" >>").has_value());
    EXPECT_TRUE(w.Close().has_value());
    auto out = w.Finish(docwriter::Ref{1, 0}, std::nullopt);
    EXPECT_TRUE(out.has_value());
    return ObjectText(out.value_or(""), 1);
}

TEST(NamedDestinations, SortedByIdAndPointingAtTheFirstPageListingEach) {
    // Pages without anchors add nothing at all: no empty /Names entry is left in the dictionary.
    EXPECT_EQ(WrittenDestinations(NumberedPages({{}, {}})), "<< >>");
    // "a" is listed on both pages and keeps the first, object 3. "b" comes before "a" on its page
    // but after it in the output, because the name tree must be in key order.
    EXPECT_EQ(WrittenDestinations(NumberedPages({{"b", "a"}, {"a", "c"}})),
              "<< /Names << /Dests << /Names [" + Hex("a") + " [3 0 R /Fit] " + Hex("b") + " [3 0 R /Fit] " + Hex("c") +
                  " [7 0 R /Fit]] >> >> >>");
}

// So many anchors that the list goes out in several pieces: it is still one list, in
// id order.
TEST(NamedDestinations, ManyAnchorsWrittenAsOneSortedList) {
    std::vector<std::vector<std::string>> anchors(2);
    // Ids are handed out from the highest down and alternate between the pages, so neither page's
    // list is in order and the two interleave. Five padded digits make text order equal to number
    // order.
    for (int i = 0; i < 5000; ++i) anchors[i % 2].push_back(fmt::format("id{:05}", 4999 - i));
    std::string want = "<< /Names << /Dests << /Names [";
    for (int i = 0; i < 5000; ++i) {
        if (i > 0) want += ' ';
        // Undoes the distribution above: id i was added in round 4999 - i, and even rounds went to
        // the first page. So id00000 came in round 4999 and points at object 7, id00001 in round
        // 4998 and points at object 3.
        want += Hex(fmt::format("id{:05}", i)) + ((4999 - i) % 2 == 0 ? " [3 0 R /Fit]" : " [7 0 R /Fit]");
    }
    EXPECT_EQ(WrittenDestinations(NumberedPages(std::move(anchors))), want + "] >> >> >>");
}

TEST(Outline, OneChapterWithTwoSections) {
    const std::vector<pdfPage> pages = NumberedPages({{"ch"}, {"s1", "s2"}});
    // The counter is the next free object number and is moved past what the outline takes: the
    // root gets 20, the three items 21 to 23 with a parent before its children, and 24 is left for
    // the caller.
    std::int64_t next = 20;
    const pdfOutlines o = buildOutlines(Source({Entry("ch", "Chapter", {Entry("s1", "One"), Entry("s2", "Two")})}), pages, next);
    EXPECT_EQ(o.RootID, 20);
    EXPECT_EQ(next, 24);
    ASSERT_EQ(o.Items.size(), 3u);
    const std::string pdf = WrittenOutline(o);
    // The root counts every item below it, 1 chapter + 2 sections = 3, while First and Last name
    // only its direct children, here the same chapter. The chapter counts its 2 sections, and a
    // leaf has no Count.
    EXPECT_EQ(ObjectText(pdf, 20), "<< /Count 3 /First 21 0 R /Last 21 0 R /Type /Outlines >>");
    EXPECT_EQ(ObjectText(pdf, 21), "<< /Count 2 /Dest [3 0 R /Fit] /First 22 0 R /Last 23 0 R /Parent 20 0 R /Title " +
                                       Title("Chapter") + " >>");
    EXPECT_EQ(ObjectText(pdf, 22),
              "<< /Dest [7 0 R /Fit] /Next 23 0 R /Parent 21 0 R /Title " + Title("One") + " >>");
    EXPECT_EQ(ObjectText(pdf, 23),
              "<< /Dest [7 0 R /Fit] /Parent 21 0 R /Prev 22 0 R /Title " + Title("Two") + " >>");
}

TEST(Outline, UnplacedAndUntitledEntriesGiveWayToTheirChildren) {
    // "gone" is on no page, "blank" has only white space for a title; the first
    // listing of "a" (page 1) is the one opened.
    const std::vector<pdfPage> pages = NumberedPages({{"a", "blank"}, {"a", "c", "d", "e"}});
    std::int64_t next = 7;
    // Walked through: "gone" is dropped, so "a" and "blank" move up; "blank" has a page but no
    // title, so "c" moves up once more; the null entry is skipped; "gone2" is dropped inside "d",
    // so "e" becomes a child of "d", not a top item.
    const pdfOutlines o = buildOutlines(
        Source({Entry("gone", "Gone", {Entry("a", "A"), Entry("blank", " \t", {Entry("c", "C")})}), nullptr,
                Entry("d", "D", {Entry("gone2", "Gone too", {Entry("e", "E")})})}),
        pages, next);
    ASSERT_EQ(o.Items.size(), 4u);
    std::vector<std::string> titles;
    for (const pdfOutlineItem& item : o.Items) titles.emplace_back(o.Title(item));
    EXPECT_EQ(titles, (std::vector<std::string>{"A", "C", "D", "E"}));
    const pdfOutlineItem &a = o.Items[0], &c = o.Items[1], &d = o.Items[2], &e = o.Items[3];
    EXPECT_EQ(a.PageID, 3);
    EXPECT_EQ(c.PageID, 7);
    for (const pdfOutlineItem* top : {&a, &c, &d}) EXPECT_EQ(top->ParentID, o.RootID);
    // Sibling links run over the promoted items: "a", "c" and "d" came from three different depths
    // and still form one chain.
    EXPECT_EQ(a.NextID, c.ObjectID);
    EXPECT_EQ(c.PrevID, a.ObjectID);
    EXPECT_EQ(c.NextID, d.ObjectID);
    EXPECT_EQ(d.Count, 1);
    EXPECT_EQ(e.ParentID, d.ObjectID);
    // Count is 3 top items + 1 child = 4. Last must be "d", the last top item, although "e" comes
    // after it in the list.
    EXPECT_EQ(ObjectText(WrittenOutline(o), o.RootID),
              "<< /Count 4 /First " + std::to_string(a.ObjectID) + " 0 R /Last " + std::to_string(d.ObjectID) +
                  " 0 R /Type /Outlines >>");

    // When no entry can be shown there is no outline: the root id is 0 and the counter does not
    // move, so no object number is spent on it.
    std::int64_t untouched = 7;
    EXPECT_EQ(buildOutlines(Source({Entry("gone", "Gone")}), pages, untouched).RootID, 0);
    EXPECT_EQ(untouched, 7);
}

TEST(BuildPDFDocument, WritesLinksDestinationsAndNoDeadInternalLinks) {
    pdfWriterSteps s = defaultPDFWriterSteps();
    // Only the layout step is replaced; the other steps are the real ones. The document therefore
    // needs no content beyond a page size, and the anchors and links are exactly those listed
    // here.
    s.layoutPDFPages = [](const pdfDocumentSpec&) -> common::Result<pdfPageLayoutResult> {
        pdfPageLayoutResult r;
        r.Pages.resize(2);
        r.Pages[0].Anchors = {"sec"};
        // "#sec" has an anchor on this page and stays a link; "#hidden" has none on either page
        // and must vanish.
        r.Pages[0].Annotations = {{{1, 2, 3.5, 4}, "#sec"}, {{1, 2, 3, 4}, "#hidden"}};
        // Three targets, three outcomes: an outside address becomes a URI action, a bare "#" names
        // no anchor and is written as a URI too, and "#nowhere" is dropped as dead.
        r.Pages[1].Annotations = {{{5, 6, 7, 8}, "https://example.org/a b"},
                                  {{0, 0, 1, 1}, "#"},
                                  {{0, 0, 1, 1}, "#nowhere"}};
        return r;
    };
    pdfDocumentSpec doc;
    doc.PageWidth = 100;
    doc.PageHeight = 100;
    auto built = buildPDFDocument(doc, s);
    ASSERT_TRUE(built.has_value()) << built.error().Message();
    const std::string& pdf = *built;
    // Pages 3 and 7; the three live annotations take 9, 10 and 11.
    EXPECT_EQ(ObjectText(pdf, 1), "<< /Names << /Dests << /Names [" + Hex("sec") +
                                      " [3 0 R /Fit]] >> >> /Pages 2 0 R /Type /Catalog >>");
    EXPECT_NE(ObjectText(pdf, 3).find("/Annots [9 0 R] "), std::string::npos);
    EXPECT_NE(ObjectText(pdf, 7).find("/Annots [10 0 R 11 0 R] "), std::string::npos);
    // An internal link names its destination by the anchor id without the "#", the same key as in
    // the Catalog's /Names, which is how a reader finds the page.
    EXPECT_EQ(ObjectText(pdf, 9),
              "<< /Border [0 0 0] /Dest " + Hex("sec") + " /Rect [1 2 3.5 4] /Subtype /Link /Type /Annot >>");
    EXPECT_EQ(ObjectText(pdf, 10), "<< /A << /S /URI /URI " + Hex("https://example.org/a b") +
                                       " >> /Border [0 0 0] /Rect [5 6 7 8] /Subtype /Link /Type /Annot >>");
    EXPECT_EQ(ObjectText(pdf, 11), "<< /A << /S /URI /URI " + Hex("#") +
                                       " >> /Border [0 0 0] /Rect [0 0 1 1] /Subtype /Link /Type /Annot >>");
    // Dropped links take no object number: with three of five links live, 12 is never written.
    EXPECT_EQ(ObjectText(pdf, 12), "");
}

class BacklinkResolution : public ::testing::Test {
protected:
    void SetUp() override {
        // The template prints only the page number, so the block's text shows directly which page
        // each back-link has been given.
        c.BacklinkTemplate = "[{{ .PageNumber }}]";
        st = std::make_unique<content::WriterState>(c);
        st->AddFootnoteBackLinkRef("n1");  // ref-n1-1
        st->AddFootnoteBackLinkRef("n2");  // ref-n2-1
        doc.Content = &c;
        doc.State = st.get();
        pdfTextBlock& b = doc.Blocks.emplace_back();
        b.SetBacklinkRefIDs({"ref-n1-1", "ref-n2-1"});
        // Text and runs are built before any layout, while the references have no page yet, so
        // both print as 0. The tests start from this state.
        std::tie(b.Text, b.Runs) = layout::pdfBacklinkBlockContent(st.get(), b.BacklinkRefIDs());
    }

    // References on the pages given, and each back-link to them on the page given.
    static std::vector<pdfPage> Laid(std::size_t n1Ref, std::size_t n1Back, std::size_t n2Ref, std::size_t n2Back) {
        // Arguments are page indexes from 0, while the resolved PageNumber counts from 1: index 2
        // is reported as page 3.
        std::vector<pdfPage> pages(4);
        pages[n1Ref].Anchors.push_back("ref-n1-1");
        pages[n2Ref].Anchors.push_back("ref-n2-1");
        // Only the target matters, so the rectangle stays empty. A back-link is recognised by "#"
        // plus the id of its reference.
        pages[n1Back].Annotations.push_back({{}, "#ref-n1-1"});
        pages[n2Back].Annotations.push_back({{}, "#ref-n2-1"});
        return pages;
    }

    // Use it with ids registered in SetUp, since the result of the lookup is dereferenced
    // unchecked.
    std::int64_t Page(std::string_view refID) const { return st->BackLinkRefByID(refID)->PageNumber; }

    // The order matters at destruction: doc holds plain pointers to c and st, and members die in
    // reverse order, so doc goes first.
    content::Content c;
    std::unique_ptr<content::WriterState> st;
    pdfDocumentSpec doc;
};

TEST_F(BacklinkResolution, SetsPagesAndDropsBacklinksOnTheirReferencesPage) {
    EXPECT_EQ(doc.Blocks[0].Text, "[0]\u00A0[0]");
    // n1's back-link shares page 1 with its reference: it goes.
    EXPECT_TRUE(resolvePDFBacklinkPagesAndText(doc, Laid(0, 0, 1, 3)));
    EXPECT_EQ(Page("ref-n1-1"), 1);
    EXPECT_EQ(Page("ref-n2-1"), 2);
    EXPECT_EQ(doc.Blocks[0].BacklinkRefIDs(), (std::vector<std::string>{"ref-n2-1"}));
    // The number is the page of the reference, index 1 and so page 2, not page 4 where the
    // back-link itself stands. The separator went with the dropped back-link, which leaves a
    // single run.
    EXPECT_EQ(layout::pdfBlockText(doc.Blocks[0]), "[2]");
    ASSERT_EQ(doc.Blocks[0].Runs.size(), 1u);
    EXPECT_EQ(doc.Blocks[0].Runs[0].LinkHref, "#ref-n2-1");

    // The result tells whether anything changed. The same pages a second time change nothing, even
    // though the layout still carries an annotation for the dropped link.
    EXPECT_FALSE(resolvePDFBacklinkPagesAndText(doc, Laid(0, 0, 1, 3)));
    // The next layout moves the references apart: the dropped back-link stays away,
    // the page of the other one is brought up to date.
    EXPECT_TRUE(resolvePDFBacklinkPagesAndText(doc, Laid(0, 1, 2, 3)));
    EXPECT_EQ(doc.Blocks[0].BacklinkRefIDs(), (std::vector<std::string>{"ref-n2-1"}));
    EXPECT_EQ(layout::pdfBlockText(doc.Blocks[0]), "[3]");
}

TEST_F(BacklinkResolution, KeepsEveryBacklinkWithoutAnchorsOrAnnotations) {
    // Both back-links would share a page with their reference and be dropped. With the annotations
    // cleared their own pages are unknown, so both stay, and only the page numbers are filled in.
    std::vector<pdfPage> anchorsOnly = Laid(0, 0, 1, 1);
    for (pdfPage& p : anchorsOnly) p.Annotations.clear();
    EXPECT_TRUE(resolvePDFBacklinkPagesAndText(doc, anchorsOnly));
    EXPECT_EQ(doc.Blocks[0].BacklinkRefIDs().size(), 2u);
    EXPECT_EQ(layout::pdfBlockText(doc.Blocks[0]), "[1]\u00A0[2]");

    // Without a book the call reports no change, though these pages would otherwise have moved
    // both references and dropped both back-links.
    pdfDocumentSpec noBook = doc;
    noBook.Content = nullptr;
    EXPECT_FALSE(resolvePDFBacklinkPagesAndText(noBook, Laid(2, 2, 3, 3)));
}

}  // namespace
}  // namespace zevo::convert::pdf
