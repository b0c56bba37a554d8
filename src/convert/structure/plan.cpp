#include "convert/structure/plan.h"

#include <fmt/format.h>

#include "common/formats.h"

namespace zevo::convert::structure {

namespace {

using EntryList = std::vector<std::shared_ptr<TOCEntry>>;

std::shared_ptr<TOCEntry> MakeEntry(std::string id, std::string title, EntryList children = {}) {
    auto e = std::make_shared<TOCEntry>();
    e->ID = std::move(id);
    e->Title = std::move(title);
    e->IncludeInTOC = true;
    e->Children = std::move(children);
    return e;
}

void Append(EntryList& to, EntryList&& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

class Builder {
public:
    Builder(const content::Content& c, Plan& plan, bool contents)
        : c_(c), book_(*c.Book), plan_(plan), contents_(contents) {}

    void Build() {
        // Sized once: a book of very many sections would hold the list twice over while
        // it doubles.
        std::size_t units = 1;
        for (const fb2::Body& body : book_.Bodies) {
            units += 2;
            if (body.Kind != fb2::BodyFootnotes)
                for (const fb2::Section& s : body.Sections) units += countSectionUnits(s, 1);
        }
        plan_.Units.reserve(units);
        addCover();
        std::vector<const fb2::Body*> notes;
        int i = 0;
        for (const fb2::Body& body : book_.Bodies) {
            if (body.Kind == fb2::BodyFootnotes) {
                notes.push_back(&body);
            } else {
                addBodyIntro(body, i);
                for (const fb2::Section& s : body.Sections) Append(plan_.TOC, addSectionUnit(s, 1, 1, true));
            }
            ++i;
        }
        addFootnoteBodies(notes);
    }

private:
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
        if (!body.Title) return;
        std::string title = body.AsTitleText(body.Name);
        if (body.Image && book_.BodyTitleNeedsBreak()) {
            Unit u;
            u.Kind = UnitBodyImage;
            u.ID = fmt::format("a-body-image-{}", i);
            u.Title = title;
            u.Body = &body;
            u.ForceNewPage = true;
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
            plan_.TOC.push_back(MakeEntry(std::move(id), std::move(toc)));
        }
    }

    // The units a section gives: its own, and those of the titled sections below it at
    // the depths that break (below, nested or not).
    std::size_t countSectionUnits(const fb2::Section& s, int depth) const { return 1 + countUnitsBelow(s, depth); }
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

    EntryList addSectionUnit(const fb2::Section& s, int depth, int titleDepth, bool topLevel) {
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

        EntryList children = collectChildren(s, depth, titleDepth);
        if (!s.HasTitle() || !contents_) return children;
        EntryList out;
        out.push_back(MakeEntry(s.ID, s.AsTitleText(""), std::move(children)));
        return out;
    }

    EntryList collectChildren(const fb2::Section& parent, int depth, int titleDepth) {
        const int childTitleDepth = parent.HasTitle() ? titleDepth + 1 : titleDepth;
        const int childDepth = depth + 1;
        EntryList list;
        TOCEntry* lastTitled = nullptr;
        for (const fb2::FlowItem& item : parent.Content) {
            if (item.Kind != fb2::kFlowSection || !item.Section()) continue;
            const fb2::Section& child = *item.Section();
            const bool titled = child.HasTitle();
            EntryList entries;
            if (titled && book_.SectionNeedsBreak(childDepth)) {
                entries = addSectionUnit(child, childDepth, childTitleDepth, false);
            } else if (titled) {
                EntryList below = collectChildren(child, childDepth, childTitleDepth);
                if (contents_) entries.push_back(MakeEntry(child.ID, child.AsTitleText(""), std::move(below)));
            } else {
                entries = collectChildren(child, childDepth, childTitleDepth);
            }
            if (titled) {
                if (!entries.empty()) lastTitled = entries.back().get();
                Append(list, std::move(entries));
            } else if (lastTitled != nullptr) {
                Append(lastTitled->Children, std::move(entries));
            } else {
                Append(list, std::move(entries));
            }
        }
        return list;
    }

    void addFootnoteBodies(const std::vector<const fb2::Body*>& notes) {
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
                EntryList children;
                if (c_.FootnotesMode == common::FootnotesModeDefault) {
                    for (const fb2::Section& s : body->Sections) {
                        if (s.HasTitle()) children.push_back(MakeEntry(s.ID, s.AsTitleText("")));
                    }
                }
                plan_.TOC.push_back(MakeEntry(u.ID, u.Title, std::move(children)));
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

common::Result<std::unique_ptr<Plan>> BuildPlan(const content::Content* c, bool contents) {
    if (c == nullptr || !c->Book) return common::Fail(common::Error("nil content or book"));
    auto plan = std::make_unique<Plan>();
    Builder(*c, *plan, contents).Build();
    return plan;
}

}  // namespace zevo::convert::structure
