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

Shaper::Shaper(common::TOCType toc_type) : depth_barrier_(kUnlimited) {
    // A deeper item becomes the previous item's child only when its level reaches
    // the level limit and the path is no deeper than the depth barrier; otherwise
    // it becomes the previous item's sibling.
    // The flat shape has no level limit: every deeper item is a sibling.
    if (toc_type == common::TOCTypeOldKindle) {
        depth_barrier_ = 1;
    } else if (toc_type == common::TOCTypeFlat) {
        level_limited_ = false;
        depth_barrier_ = 1;
    }
    open_.reserve(16);
}

std::size_t Shaper::Next(int level) {
    constexpr int kLevelLimit = 2;
    const std::size_t before = open_.size();
    if (!first_) {
        if (level > prev_) {
            if (!level_limited_ || level < kLevelLimit || open_.size() > depth_barrier_) open_.pop_back();
        } else if (level == prev_) {
            open_.pop_back();
        } else {
            while (!open_.empty() && open_.back() >= level) open_.pop_back();
        }
    }
    first_ = false;
    open_.push_back(level);
    prev_ = level;
    return before - (open_.size() - 1);
}

std::vector<Node> Shape(std::vector<Item> items, common::TOCType toc_type) {
    // First the parent of every item (kRoot for a root) and the number of children of
    // each, so that every list of children is sized once: on a book of a hundred
    // thousand chapters, lists grown by doubling would hold twice the tree.
    const std::size_t n = items.size();
    std::vector<std::size_t> parent(n, kRoot);
    std::vector<std::uint32_t> childCount(n, 0);
    std::size_t rootCount = 0;
    {
        // The indexes of the open items, as the shaper has them.
        Shaper shaper(toc_type);
        std::vector<std::size_t> path;
        path.reserve(16);
        for (std::size_t k = 0; k < n; ++k) {
            path.resize(path.size() - shaper.Next(items[k].level));
            if (path.empty()) {
                ++rootCount;
            } else {
                parent[k] = path.back();
                ++childCount[parent[k]];
            }
            path.push_back(k);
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
