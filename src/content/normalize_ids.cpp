// Generated ids for sections that have none.
#include <fmt/format.h>

#include "content/normalize.h"

namespace zevo::content {

namespace {

// Walks the book depth first, so a section has its id before the sections nested in it. path_
// mirrors the walk through paired pushes and pops, and Add records a new id with the path current
// at that moment.
class IDAssigner {
public:
    explicit IDAssigner(fb2::IDIndex& ids) : ids_(ids) {}

    void Book(fb2::FictionBook& book) {
        for (fb2::Body& body : book.Bodies) {
            path_.push_back(&body);
            for (fb2::Section& sec : body.Sections) {
                path_.push_back(&sec);
                Section(sec);
                path_.pop_back();
            }
            path_.pop_back();
        }
    }

private:
    void Section(fb2::Section& sec) {
        if (sec.ID.empty()) {
            std::string id;
            // The counter runs on through the whole book. If the book already uses "sect_1", the
            // first section without an id gets "sect_2".
            do {
                id = fmt::format("sect_{}", ++counter_);
            } while (ids_.contains(id));
            sec.ID = id;
            ids_.Add(id, fb2::kRefSectionGenerated, path_);
        }
        for (fb2::FlowItem& it : sec.Content) {
            if (it.Kind != fb2::kFlowSection || !it.Section()) continue;
            path_.push_back(&it);
            path_.push_back(it.Section().get());
            Section(*it.Section());
            path_.pop_back();
            path_.pop_back();
        }
    }

    fb2::IDIndex& ids_;
    fb2::RefPath path_;
    int counter_ = 0;
};

}  // namespace

fb2::IDIndex NormalizeIDs(fb2::FictionBook& book, fb2::IDIndex existingIDs) {
    // The assigner refers to the by-value parameter, so the ids it adds are in the index returned.
    IDAssigner(existingIDs).Book(book);
    return existingIDs;
}

}  // namespace zevo::content
