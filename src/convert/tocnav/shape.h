// The contents shaper: turns the flat, ordered list of contents entries that a
// writer collects into the tree it emits, in the shape that document.toc_type
// asks for, so that every output format nests its contents the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/enums.h"

namespace zevo::convert::tocnav {

// One contents entry. Only level is read here (top entries are level 1, one more
// per nesting step); the rest is carried for the writer.
struct Item {
    std::string id;
    std::string title;
    std::string href;       // e.g. an EPUB target path
    int level = 0;
    std::int64_t eid = 0;   // e.g. a KFX position id
};

struct Node {
    Item item;
    std::vector<Node> children;
};

// Builds the tree: every item appears exactly once and a pre-order walk gives the
// input order back.
//  - normal (and any value other than the two below): a deeper item hangs under the
//    nearest preceding item with a smaller level, except that a level-1 item is
//    never a child (it becomes a sibling of a level-0 item before it);
//  - old_kindle: at most two levels; every item below a root, whatever its level,
//    is a direct child of that root;
//  - flat: every item is a root.
std::vector<Node> Shape(std::vector<Item> items, common::TOCType toc_type);

// The shaping of Shape one item at a time, for a writer that writes the tree out as its
// items come instead of holding it: Next tells how many of the items still open (the
// path from a root down to the item placed last) end before the next item, which then
// hangs under the deepest one left open (a root when none is) and is open itself.
class Shaper {
public:
    explicit Shaper(common::TOCType toc_type);
    // The next item, at level: the number of open items that end before it, deepest
    // first.
    std::size_t Next(int level);
    // The number of open items: the depth of the item placed last (1 for a root).
    std::size_t Open() const { return open_.size(); }

private:
    bool level_limited_ = true;
    std::size_t depth_barrier_;
    std::vector<int> open_;  // the levels of the open items, from the root down
    int prev_ = 0;
    bool first_ = true;
};

}  // namespace zevo::convert::tocnav
