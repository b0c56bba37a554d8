/*
 * Turns a prepared book into a flat list of units in reading order, a contents tree and the
 * landmarks. BuildPlan runs a Builder once over the bodies: recursion through the sections adds
 * units and contents entries side by side, and footnote bodies come last. The tree is kept as
 * pre-order records in which End marks where an entry's descendants stop, so nesting depends
 * wholly on when Open and Close are called.
 */
#include "convert/structure/plan.h"

#include <climits>
#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

#include "common/formats.h"

namespace zevo::convert::structure {

namespace {

// Can't clash with a real place, since Open refuses to grow the list to 2^32 entries.
constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);

// Serves one Build: the plan is appended to and startSet_ is not reset. It holds references only,
// so the content, the book and the plan must outlive it.
class Builder {
public:
    Builder(const content::Content& c, Plan& plan, bool contents)
        : c_(c), book_(*c.Book), plan_(plan), contents_(contents) {}

    void Build() {
        // Sized once: a book of very many sections would hold the list twice over while
        // it doubles.
        std::size_t units = 1;
        for (const fb2::Body& body : book_.Bodies) {
            // An upper bound: a body gives at most an image unit and an intro, or one footnotes
            // unit. With the 1 for the cover, a body of three plain sections reserves 1 + 2 + 3 =
            // 6.
            units += 2;
            if (body.Kind != fb2::BodyFootnotes)
                for (const fb2::Section& s : body.Sections) units += countSectionUnits(s, 1);
        }
        plan_.Units.reserve(units);
        addCover();
        std::vector<const fb2::Body*> notes;
        // Counts footnote bodies too, so the ids follow the body's place in the book: main, notes,
        // main gives "a-body-0" and "a-body-2".
        int i = 0;
        for (const fb2::Body& body : book_.Bodies) {
            if (body.Kind == fb2::BodyFootnotes) {
                notes.push_back(&body);
            } else {
                addBodyIntro(body, i);
                for (const fb2::Section& s : body.Sections) addSectionUnit(s, 1, 1, true);
            }
            ++i;
        }
        addFootnoteBodies(notes);
        plan_.TOC.shrink_to_fit();
    }

private:
    // The first caller wins, so the order in which units are added decides where reading starts.
    void setStart(const std::string& id) {
        if (startSet_) return;
        plan_.Landmarks.StartID = id;
        startSet_ = true;
    }

    void addCover() {
        if (c_.CoverID.empty() || book_.Description.TitleInfo.Coverpage.empty()) return;
        Unit u;
        u.Kind = UnitCover;
        u.ID = c_.CoverID;
        u.Title = "Cover";
        u.ForceNewPage = true;
        plan_.Units.push_back(std::move(u));
        plan_.Landmarks.CoverID = c_.CoverID;
    }

    void addBodyIntro(const fb2::Body& body, int i) {
        // A body without a title gives neither an intro nor an image unit, even if it has an
        // image.
        if (!body.Title) return;
        std::string title = body.AsTitleText(body.Name);
        if (body.Image && book_.BodyTitleNeedsBreak()) {
            Unit u;
            u.Kind = UnitBodyImage;
            u.ID = fmt::format("a-body-image-{}", i);
            u.Title = title;
            u.Body = &body;
            u.ForceNewPage = true;
            // The image stands before the intro, so it takes the start when it gets a unit of its
            // own. Unlike the intro below, it does so for a body of either kind handled here.
            setStart(u.ID);
            plan_.Units.push_back(std::move(u));
        }
        Unit u;
        u.Kind = UnitBodyIntro;
        u.ID = fmt::format("a-body-{}", i);
        u.Title = std::move(title);
        u.Body = &body;
        u.ForceNewPage = true;
        if (body.Kind == fb2::BodyMain) setStart(u.ID);
        std::string id = u.ID;
        plan_.Units.push_back(std::move(u));
        if (!contents_) return;
        if (std::string toc = body.Title->AsTOCText("Untitled"); !toc.empty()) {
            // Closed at once, so the entry has no children: the body's sections follow it as
            // siblings.
            plan_.TOC.Close(plan_.TOC.Open(id, toc, true));
        }
    }

    // The units a section gives: its own, and those of the titled sections below it at
    // the depths that break (below, nested or not).
    std::size_t countSectionUnits(const fb2::Section& s, int depth) const { return 1 + countUnitsBelow(s, depth); }
    // Must choose units by the same test as collectChildren. A child that gives no unit is still
    // searched, because a deeper section may break.
    std::size_t countUnitsBelow(const fb2::Section& s, int depth) const {
        std::size_t n = 0;
        for (const fb2::FlowItem& item : s.Content) {
            if (item.Kind != fb2::kFlowSection || !item.Section()) continue;
            const fb2::Section& child = *item.Section();
            n += child.HasTitle() && book_.SectionNeedsBreak(depth + 1) ? countSectionUnits(child, depth + 1)
                                                                        : countUnitsBelow(child, depth + 1);
        }
        return n;
    }

    // Adds the section's unit and, in pre-order, its contents entries and those of the
    // sections below it; gives the place of the section's own entry, or kNoEntry when it
    // has none (the entries below then stand at its level).
    std::size_t addSectionUnit(const fb2::Section& s, int depth, int titleDepth, bool topLevel) {
        Unit u;
        u.Kind = UnitSection;
        u.ID = s.ID;
        u.Title = s.AsTitleText("");
        u.Depth = depth;
        u.TitleDepth = titleDepth;
        u.Section = &s;
        u.IsTopLevel = topLevel;
        u.ForceNewPage = true;
        setStart(s.ID);
        plan_.Units.push_back(std::move(u));

        const bool own = s.HasTitle() && contents_;
        const std::size_t at = own ? plan_.TOC.Open(s.ID, s.AsTitleText(""), true) : kNoEntry;
        collectChildren(s, depth, titleDepth);
        if (own) plan_.TOC.Close(at);
        return at;
    }

    // The units and contents entries of the sections below parent. The entries of an
    // untitled section hang under the titled sibling before it, if any.
    void collectChildren(const fb2::Section& parent, int depth, int titleDepth) {
        // Only a titled parent adds to the title depth, while the nesting depth always grows:
        // below an untitled section at depth 1 and title depth 1, a child gets 2 and 1.
        const int childTitleDepth = parent.HasTitle() ? titleDepth + 1 : titleDepth;
        const int childDepth = depth + 1;
        std::size_t lastTitled = kNoEntry;
        for (const fb2::FlowItem& item : parent.Content) {
            if (item.Kind != fb2::kFlowSection || !item.Section()) continue;
            const fb2::Section& child = *item.Section();
            if (!child.HasTitle()) {
                collectChildren(child, childDepth, childTitleDepth);
                // Closing the sibling again takes in the entries just added. With A at place 0
                // (End 1) and an untitled section that added B at place 1, End becomes 2 and B is
                // A's child. With no titled sibling before it, B stays at this level.
                if (lastTitled != kNoEntry) plan_.TOC.Close(lastTitled);
                continue;
            }
            std::size_t at = kNoEntry;
            // The break rule decides only whether the section gets its own unit; its contents
            // entry is opened on both branches.
            if (book_.SectionNeedsBreak(childDepth)) {
                at = addSectionUnit(child, childDepth, childTitleDepth, false);
            } else {
                if (contents_) at = plan_.TOC.Open(child.ID, child.AsTitleText(""), true);
                collectChildren(child, childDepth, childTitleDepth);
                if (at != kNoEntry) plan_.TOC.Close(at);
            }
            if (at != kNoEntry) lastTitled = at;
        }
    }

    void addFootnoteBodies(const std::vector<const fb2::Body*>& notes) {
        // Both conditions are needed to drop the notes: floating notes and a format that prints
        // them itself. Their contents entries go too.
        if (common::IsFloat(c_.FootnotesMode) && common::Traits(c_.OutputFormat).PrintsOwnNotes) return;
        int j = 0;
        for (const fb2::Body* body : notes) {
            Unit u;
            u.Kind = UnitFootnotesBody;
            u.ID = fmt::format("a-notes-{}", j++);
            u.Title = body->AsTitleText(body->Name);
            u.Body = body;
            u.ForceNewPage = true;
            if (!u.Title.empty() && contents_) {
                const std::size_t at = plan_.TOC.Open(u.ID, u.Title, true);
                // Single notes are listed only in the default mode; other modes list just the
                // body.
                if (c_.FootnotesMode == common::FootnotesModeDefault) {
                    for (const fb2::Section& s : body->Sections) {
                        if (s.HasTitle()) plan_.TOC.Close(plan_.TOC.Open(s.ID, s.AsTitleText(""), true));
                    }
                }
                plan_.TOC.Close(at);
            }
            plan_.Units.push_back(std::move(u));
        }
    }

    const content::Content& c_;
    const fb2::FictionBook& book_;
    Plan& plan_;
    const bool contents_;
    bool startSet_ = false;
};

}  // namespace

// Steps from sibling to sibling through End, so the cost grows with the number of siblings and
// descendants are not counted.
std::size_t Contents::Range::size() const {
    std::size_t n = 0;
    for (auto it = begin(); it != end(); ++it) ++n;
    return n;
}

void Contents::clear() {
    records_.clear();
    text_.clear();
}

std::uint32_t Contents::addText(std::string_view s) {
    // Offsets and sizes are stored in 32 bits. The test comes before the append, so a refused text
    // leaves the store unchanged.
    if (text_.size() + s.size() > UINT32_MAX) throw std::length_error("contents texts past 4 GiB");
    const auto at = static_cast<std::uint32_t>(text_.size());
    text_ += s;
    return at;
}

std::size_t Contents::Open(std::string_view id, std::string_view title, bool listed) {
    if (records_.size() >= UINT32_MAX) throw std::length_error("contents past 2^32 entries");
    Record r;
    r.IDAt = addText(id);
    r.IDSize = static_cast<std::uint32_t>(id.size());
    r.TitleAt = addText(title);
    r.TitleSize = static_cast<std::uint32_t>(title.size());
    r.IncludeInTOC = listed;
    // The new entry starts as a leaf: its End is the place right after it until Close moves it.
    r.End = static_cast<std::uint32_t>(records_.size() + 1);
    records_.push_back(r);
    return records_.size() - 1;
}

// With six records, closing place 2 sets End to 6 and makes places 3 to 5 its descendants.
// Ancestors are not adjusted, so they must be closed after it.
void Contents::Close(std::size_t place) { records_[place].End = static_cast<std::uint32_t>(records_.size()); }

void Contents::PushFront(std::string_view id, std::string_view title, bool listed) {
    Open(id, title, listed);
    Record r = records_.back();
    records_.pop_back();
    // Every record moves one place up, so each End moves with it: Ends 2, 2 become 1, 3, 3. Places
    // given out earlier are then off by one, so this must not come between an Open and its Close.
    // The texts stay where they are.
    for (Record& e : records_) ++e.End;
    r.End = 1;
    records_.insert(records_.begin(), r);
}

void Contents::shrink_to_fit() {
    records_.shrink_to_fit();
    text_.shrink_to_fit();
}

namespace {

void appendTree(Contents& out, const std::vector<std::shared_ptr<TOCEntry>>& entries) {
    for (const auto& e : entries) {
        // A missing node is skipped; a node reached through two parents is written out twice. The
        // nodes must not form a cycle, or the recursion would not end.
        if (!e) continue;
        const std::size_t at = out.Open(e->ID, e->Title, e->IncludeInTOC);
        appendTree(out, e->Children);
        out.Close(at);
    }
}

}  // namespace

Contents Contents::From(const std::vector<std::shared_ptr<TOCEntry>>& entries) {
    Contents out;
    appendTree(out, entries);
    out.shrink_to_fit();
    return out;
}

common::Result<std::unique_ptr<Plan>> BuildPlan(const content::Content* c, bool contents) {
    if (c == nullptr || !c->Book) return common::Fail(common::Error("nil content or book"));
    auto plan = std::make_unique<Plan>();
    Builder(*c, *plan, contents).Build();
    return plan;
}

}  // namespace zevo::convert::structure
