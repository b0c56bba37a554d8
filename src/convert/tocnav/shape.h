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

}  // namespace zevo::convert::tocnav
