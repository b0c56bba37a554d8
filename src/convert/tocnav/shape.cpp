#include "convert/tocnav/shape.h"

#include <limits>
#include <utility>

namespace zevo::convert::tocnav {

namespace {

// The path from a root down to the node made last.
struct stackItem {
    int level;
    Node* node;
};

constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

}  // namespace

std::vector<Node> Shape(std::vector<Item> items, common::TOCType toc_type) {
    // A deeper item becomes the previous item's child only when its level reaches
    // the level limit and the stack is no deeper than the depth barrier; otherwise
    // it becomes the previous item's sibling.
    // The flat shape has no level limit: every deeper item is a sibling.
    bool level_limited = true;
    constexpr int kLevelLimit = 2;
    std::size_t depth_barrier = kUnlimited;
    if (toc_type == common::TOCTypeOldKindle) {
        depth_barrier = 1;
    } else if (toc_type == common::TOCTypeFlat) {
        level_limited = false;
        depth_barrier = 1;
    }

    std::vector<Node> roots;
    std::vector<stackItem> stack;
    stack.reserve(16);
    int prev = 0;
    for (std::size_t k = 0; k < items.size(); ++k) {
        const int level = items[k].level;
        if (k > 0) {
            if (level > prev) {
                if (!level_limited || level < kLevelLimit || stack.size() > depth_barrier) stack.pop_back();
            } else if (level == prev) {
                stack.pop_back();
            } else {
                while (!stack.empty() && stack.back().level >= level) stack.pop_back();
            }
        }
        // Appending to the children of the top node (or to the roots) can move only
        // earlier siblings of the new node, none of which is on the stack.
        std::vector<Node>& siblings = stack.empty() ? roots : stack.back().node->children;
        siblings.push_back(Node{std::move(items[k]), {}});
        stack.push_back({level, &siblings.back()});
        prev = level;
    }
    return roots;
}

}  // namespace zevo::convert::tocnav
