#include "convert/tocnav/shape.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace zevo::convert::tocnav {

namespace {

constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kRoot = std::numeric_limits<std::size_t>::max();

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

    // First the parent of every item (kRoot for a root) and the number of children of
    // each, so that every list of children is sized once: on a book of a hundred
    // thousand chapters, lists grown by doubling would hold twice the tree.
    const std::size_t n = items.size();
    std::vector<std::size_t> parent(n, kRoot);
    std::vector<std::uint32_t> childCount(n, 0);
    std::size_t rootCount = 0;
    {
        // The path from a root down to the item placed last: levels and indexes.
        std::vector<std::pair<int, std::size_t>> stack;
        stack.reserve(16);
        int prev = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const int level = items[k].level;
            if (k > 0) {
                if (level > prev) {
                    if (!level_limited || level < kLevelLimit || stack.size() > depth_barrier) stack.pop_back();
                } else if (level == prev) {
                    stack.pop_back();
                } else {
                    while (!stack.empty() && stack.back().first >= level) stack.pop_back();
                }
            }
            if (stack.empty()) {
                ++rootCount;
            } else {
                parent[k] = stack.back().second;
                ++childCount[parent[k]];
            }
            stack.emplace_back(level, k);
            prev = level;
        }
    }

    // Then the nodes, each list reserved whole, so that no node moves once placed.
    std::vector<Node> roots;
    roots.reserve(rootCount);
    std::vector<Node*> placed(n, nullptr);
    for (std::size_t k = 0; k < n; ++k) {
        std::vector<Node>& siblings = parent[k] == kRoot ? roots : placed[parent[k]]->children;
        siblings.push_back(Node{std::move(items[k]), {}});
        Node* node = &siblings.back();
        node->children.reserve(childCount[k]);
        placed[k] = node;
    }
    return roots;
}

}  // namespace zevo::convert::tocnav
