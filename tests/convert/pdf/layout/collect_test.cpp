// Collection of a whole book: page breaks per unit, the generated annotation and
// contents pages in each placement, contents entries the same for every contents
// type, the back-link registry of the default footnote mode, and the plan's summary.
#include "convert/pdf/layout/collect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "convert/pdf/layout/testing.h"

namespace zevo::convert::pdf::layout {
namespace {

using ::testing::ElementsAre;
using testing::Book;
using testing::Lines;
using testing::Prepared;

// Whole plans are collected and checked for the order of pages, the generated contents and
// annotation pages, the back-link registry and the debug summary. This annotated book, with two
// chapters and sections nested three deep under the first, serves several tests. Config chooses
// where the generated pages go, Collect runs the collection over a fresh state, and Page and
// PageBreaks cut the flat block list back into pages. Some tests call the contents builders or
// collectPDFContent directly, to reach null entries, stale registrations and a missing book.
const std::string kAnnotated = Book(
    "<section id=\"c1\"><title><p>One</p></title><p>a</p>"
    "<section id=\"c1a\"><title><p>One A</p></title><section id=\"deep\"><title><p>Deep</p></title></section></section>"
    "</section><section id=\"c2\"><title><p>Two</p></title><p>b</p></section>",
    "", "<author><first-name>Ann</first-name><last-name>Lee</last-name></author>"
        "<annotation><p>About.</p><subtitle>More</subtitle></annotation>");

// The annotation title is set to spaces so that the built-in title "Annotation" has to step in.
// The authors template takes the first author's last name, which gives "by Lee" for the shared
// book.
config::DocumentConfig Config(common::TOCPagePlacement placement, bool annotationInTOC) {
    config::DocumentConfig cfg = zevo::testing::BuiltinConfig().Document;
    cfg.Annotation.Enable = true;
    cfg.Annotation.Title = "  ";
    cfg.Annotation.InTOC = annotationInTOC;
    cfg.TOCPage.Placement = placement;
    cfg.TOCPage.AuthorsTemplate = "by {{ (index .Authors 0).LastName }}";
    return cfg;
}

// The plan of c, collected over a fresh writer state.
model::pdfContentPlan Collect(const content::Content& c, const config::DocumentConfig& cfg) {
    content::WriterState st(c);
    auto plan = collectPDFContent(&st, &cfg);
    EXPECT_TRUE(plan.has_value()) << plan.error().Message();
    return plan ? std::move(*plan) : model::pdfContentPlan{};
}

// The lines of the page that starts with the page break of the given id.
std::vector<std::string> Page(const std::vector<model::pdfTextBlock>& blocks, std::string_view id) {
    std::vector<std::string> out;
    bool in = false;
    for (const model::pdfTextBlock& b : blocks) {
        // The flag changes on page breaks alone, so a page's own break is its first line and the
        // next break ends it. An unknown id gives an empty list.
        if (b.Kind == model::pdfBlockPageBreak) in = b.ID == id;
        if (in) out.push_back(testing::Line(b));
    }
    return out;
}

std::vector<std::string> PageBreaks(const std::vector<model::pdfTextBlock>& blocks) {
    std::vector<std::string> out;
    for (const model::pdfTextBlock& b : blocks) {
        if (b.Kind == model::pdfBlockPageBreak) out.push_back(b.ID.str());
    }
    return out;
}

TEST(CollectPDFContent, AnnotationAndContentsPages) {
    auto c = Prepared(kAnnotated);
    c->Debug = true;  // the plan's summary is made for the debug dumps alone
    const auto plan = Collect(*c, Config(common::TOCPagePlacementBefore, true));
    // With placement "before", the contents page comes ahead of the annotation page too, not just
    // ahead of the first chapter.
    EXPECT_THAT(PageBreaks(plan.Blocks), ElementsAre("toc-page", "annotation-page", "c1", "c2"));
    EXPECT_THAT(Page(plan.Blocks, "annotation-page"),
                ElementsAre("page-break||||0|annotation-page|Annotation",
                            "heading|annotation-title|annotation-title-first|annotation-title|1|annotation-page-title|Annotation",
                            "paragraph|p|annotation|annotation|1||About.",
                            "subtitle|annotation-subtitle|annotation-subtitle|annotation|1||More"));
    // The contents title has two lines, the book's title and the authors line, and just the first
    // carries the anchor. The number before the id is the nesting level: "Deep" sits two sections
    // below "One" and has level 3.
    EXPECT_THAT(Page(plan.Blocks, "toc-page"),
                ElementsAre("page-break||||0|toc-page|Contents",
                            "heading|toc-title|toc-title-first|toc-title|1|toc-page-title|The Book",
                            "heading|toc-title|toc-title-next|toc-title|1||by Lee",
                            "toc-entry|toc-item|||1||Annotation",
                            "toc-entry|toc-item|||1||One",
                            "toc-entry|toc-item|||2||One A",
                            "toc-entry|toc-item|||3||Deep",
                            "toc-entry|toc-item|||1||Two"));
    // Index 3 is the first contents entry: the break and the two title lines come before it. This
    // holds only while the contents page leads the plan.
    const model::pdfTextBlock& entry = plan.Blocks[3];
    ASSERT_EQ(entry.Links().size(), 1u);
    // The link covers the whole entry: "Annotation" is 10 characters long, counted from 0. The
    // target is kept on the block, which is why the run's own href is expected to be empty below.
    EXPECT_EQ(entry.Links()[0], (model::pdfTextLink{0, 10, "#annotation-page"}));
    ASSERT_EQ(entry.Runs.size(), 1u);
    EXPECT_EQ(entry.Runs[0].StyleClasses, "link-toc");
    EXPECT_TRUE(entry.Runs[0].LinkHref.empty());
    ASSERT_FALSE(plan.TOC.empty());
    EXPECT_EQ(plan.TOC.at(0).ID(), "annotation-page");
    ASSERT_FALSE(plan.DebugPlan.TOC.empty());
    EXPECT_EQ(plan.DebugPlan.TOC[0].ID, "annotation-page");

    // After the book; the annotation out of the contents.
    auto after = Prepared(kAnnotated);
    const auto late = Collect(*after, Config(common::TOCPagePlacementAfter, false));
    EXPECT_THAT(PageBreaks(late.Blocks), ElementsAre("annotation-page", "c1", "c2", "toc-page"));
    // With the annotation kept out of the contents, the two chapters are the top entries. The
    // annotation page itself is still made.
    EXPECT_EQ(late.TOC.Top().size(), 2u);
    EXPECT_THAT(Page(late.Blocks, "toc-page")[3], "toc-entry|toc-item|||1||One");

    // No contents page, and no annotation page without an annotation.
    auto plain = Prepared(Book("<section id=\"c1\"><title><p>One</p></title></section>"));
    // The annotation is enabled in this configuration, but the book has none, so no page is
    // generated and no entry is added.
    const auto none = Collect(*plain, Config(common::TOCPagePlacementNone, true));
    EXPECT_THAT(PageBreaks(none.Blocks), ElementsAre("c1"));
    EXPECT_EQ(none.TOC.Top().size(), 1u);
}

TEST(CollectPDFContent, ContentsEntriesAreTheSameForEveryContentsType) {
    std::vector<std::vector<std::string>> pages;
    for (common::TOCType t : {common::TOCTypeNormal, common::TOCTypeOldKindle, common::TOCTypeFlat}) {
        auto c = Prepared(kAnnotated);
        config::DocumentConfig cfg = Config(common::TOCPagePlacementAfter, true);
        cfg.TOCType = t;
        pages.push_back(Page(Collect(*c, cfg).Blocks, "toc-page"));
    }
    // Eight lines are the break, two title lines and five entries. Checking the size first keeps
    // three equally empty pages from passing as equal.
    EXPECT_EQ(pages[0].size(), 8u);
    EXPECT_EQ(pages[0], pages[1]);
    EXPECT_EQ(pages[0], pages[2]);
}

TEST(CollectPDFContent, ContentsPageNeedsAListedEntry) {
    std::vector<std::shared_ptr<structure::TOCEntry>> toc;
    auto untitled = std::make_shared<structure::TOCEntry>();
    untitled->ID = "x";
    untitled->IncludeInTOC = true;
    auto noID = std::make_shared<structure::TOCEntry>();
    noID->Title = "T";
    noID->IncludeInTOC = true;
    // One entry lacks a title, one lacks an id and one is null. None of them can become a line
    // with a link, so the page is dropped rather than left with a title and no entries.
    toc = {untitled, noID, nullptr};
    EXPECT_TRUE(buildTOCPageBlocks(nullptr, structure::Contents::From(toc), true, common::TOCTypeNormal).empty());

    // An entry left out of the contents lifts its children to its level.
    auto hidden = std::make_shared<structure::TOCEntry>();
    hidden->ID = "h";
    hidden->Title = "Hidden";
    auto child = std::make_shared<structure::TOCEntry>();
    child->ID = "c";
    child->Title = " Child ";
    child->IncludeInTOC = true;
    hidden->Children = {child};
    // The flag false leaves out entries not marked for the contents. The child of "Hidden" then
    // takes level 1, the level passed in, instead of 2; its title is trimmed and its href is "#"
    // and its id.
    const auto items = flattenPDFTOCEntries(structure::Contents::From({hidden}), false, 1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, "Child");
    EXPECT_EQ(items[0].href, "#c");
    EXPECT_EQ(items[0].level, 1);
    // With the flag true the hidden entry is listed as well, which makes two items.
    EXPECT_EQ(flattenPDFTOCEntries(structure::Contents::From({hidden}), true, 1).size(), 2u);
    EXPECT_EQ(pdfTitleFromStrings({" ", ""}), nullptr);
}

TEST(CollectPDFContent, BacklinkRegistryHoldsWhatCollectionMet) {
    auto c = Prepared(Book("<section><p><a l:href=\"#n1\">1</a></p></section>", "<section id=\"n1\"><p>N</p></section>"));
    content::WriterState st(*c);
    st.AddFootnoteBackLinkRef("n1");  // a stale registration
    ASSERT_TRUE(collectPDFContent(&st, nullptr).has_value());
    // The registry is emptied before collection in the default mode. Were the stale entry kept,
    // there would be two references here, and the real one would be numbered ref-n1-2.
    ASSERT_EQ(st.BackLinkIndex.at("n1").size(), 1u);
    EXPECT_EQ(st.BackLinkIndex.at("n1")[0].RefID, "ref-n1-1");

    auto floating = Prepared(Book("<section><p><a l:href=\"#n1\">1</a></p></section>",
                                  "<section id=\"n1\"><p>N</p></section>"),
                             common::FootnotesModeFloat);
    content::WriterState floatingState(*floating);
    // In this mode collection neither clears the registry nor registers the link it meets, so the
    // count stays at the one entry added by hand.
    floatingState.AddFootnoteBackLinkRef("n1");
    ASSERT_TRUE(collectPDFContent(&floatingState, nullptr).has_value());
    EXPECT_EQ(floatingState.BackLinkIndex.at("n1").size(), 1u) << "left alone outside the default mode";
}

TEST(CollectPDFContent, NoBookGivesAnEmptyPlanAndTheSummaryFollowsThePlan) {
    // This content has no book, which is a valid input: the result is an empty plan and not an
    // error. A null state is accepted in the same way.
    content::Content empty;
    content::WriterState emptyState(empty);
    auto plan = collectPDFContent(&emptyState, nullptr);
    ASSERT_TRUE(plan.has_value());
    EXPECT_TRUE(plan->Blocks.empty());
    EXPECT_TRUE(collectPDFContent(nullptr, nullptr).has_value());

    auto c = Prepared(kAnnotated);
    config::DocumentConfig cfg = Config(common::TOCPagePlacementBefore, false);
    // A value with no name checks that the summary prints the number, as "TOCType(7)", instead of
    // failing.
    cfg.TOCType = static_cast<common::TOCType>(7);
    const model::pdfDebugStructurePlan quiet = Collect(*c, cfg).DebugPlan;
    EXPECT_TRUE(quiet.Units.empty() && quiet.TOC.empty()) << "no summary outside a debug run";
    c->Debug = true;
    // The same content is collected again with the debug flag as the one change, so the summary
    // must come from that flag.
    const auto full = Collect(*c, cfg);
    const model::pdfDebugStructurePlan& d = full.DebugPlan;
    // The nested sections of c1 are not units of their own; they show up as children in the
    // summary's contents instead.
    ASSERT_EQ(d.Units.size(), 2u);
    EXPECT_EQ(d.Units[1].Index, 1);
    EXPECT_EQ(d.Units[1].Kind, "section");
    EXPECT_EQ(d.Units[1].SectionID, "c2");
    EXPECT_TRUE(d.Units[1].IsTopLevel);
    EXPECT_TRUE(d.Generated.AnnotationPage);
    EXPECT_EQ(d.Generated.TOCPagePlacement, "before");
    EXPECT_EQ(d.Generated.TOCType, "TOCType(7)");
    ASSERT_EQ(d.TOC.size(), 2u);
    EXPECT_EQ(d.TOC[0].Children.size(), 1u);
}

}  // namespace
}  // namespace zevo::convert::pdf::layout
