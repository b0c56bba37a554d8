/*
 * Checks how a flat list of levelled items becomes a table-of-contents tree in three TOC types. A
 * list of levels is made into items, shaped into nodes and written as a bracketed string, so a
 * whole tree is compared as one short text. Another test walks the nodes in pre-order to see that
 * no item is lost, repeated or moved. The last one feeds levels one at a time to the incremental
 * shaper and rebuilds the string from its answers, which must equal the string of the tree built
 * in one go.
 */
#include "convert/tocnav/shape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tn = zevo::convert::tocnav;
using zevo::common::TOCType;
using zevo::common::TOCTypeFlat;
using zevo::common::TOCTypeNormal;
using zevo::common::TOCTypeOldKindle;

namespace {

// Items titled A, B, C, ... with the given levels.
std::vector<tn::Item> Items(const std::vector<int>& levels) {
    std::vector<tn::Item> items;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        tn::Item it;
        it.id = "id" + std::to_string(i);
        // One letter per index, so titles stay letters only up to 26 items; the longest list here
        // has 14 and ends at N.
        it.title = std::string(1, static_cast<char>('A' + i));
        it.href = "ch" + std::to_string(i) + ".xhtml";
        it.level = levels[i];
        it.eid = 1000 + static_cast<std::int64_t>(i);
        items.push_back(std::move(it));
    }
    return items;
}

// "A(B(C) D) E": each node's title, its children in brackets.
void Render(const std::vector<tn::Node>& nodes, std::string& out) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (i > 0) out += ' ';
        out += nodes[i].item.title;
        if (!nodes[i].children.empty()) {
            out += '(';
            Render(nodes[i].children, out);
            out += ')';
        }
    }
}

std::string Render(const std::vector<tn::Node>& nodes) {
    std::string out;
    Render(nodes, out);
    return out;
}

// Collects addresses, not copies, each parent before its children; they are good only while the
// node tree lives.
void PreOrder(const std::vector<tn::Node>& nodes, std::vector<const tn::Item*>& out) {
    for (const auto& n : nodes) {
        out.push_back(&n.item);
        PreOrder(n.children, out);
    }
}

// In {1, 3, 2} the levels skip from 1 to 3 and then step back to 2: B hangs under A although level
// 2 is missing, and C, still deeper than A, becomes B's sibling, giving A(B C). The old Kindle
// shape keeps two layers, so in {1, 2, 3, 2, 1} C moves up beside B.
TEST(Shape, ThreeShapesOfOneList) {
    struct Case {
        std::vector<int> levels;
        const char* normal;
        const char* old_kindle;
        const char* flat;
    } cases[] = {
        {{1, 2, 3, 2, 1}, "A(B(C) D) E", "A(B C D) E", "A B C D E"},
        {{1, 3, 2, 1, 2, 4, 3, 1}, "A(B C) D(E(F G)) H", "A(B C) D(E F G) H", "A B C D E F G H"},
        {{1, 3, 2}, "A(B C)", "A(B C)", "A B C"},
        {{1, 2, 3, 4, 5, 1}, "A(B(C(D(E)))) F", "A(B C D E) F", "A B C D E F"},
        // A level-1 item after a level-0 one is its sibling; level 2 nests.
        {{0, 1}, "A B", "A B", "A B"},
        {{0, 2}, "A(B)", "A(B)", "A B"},
        // Starting deeper than the list continues.
        {{3, 1}, "A B", "A B", "A B"},
        {{3, 1, 2}, "A B(C)", "A B(C)", "A B C"},
        {{2, 2, 2}, "A B C", "A B C", "A B C"},
        {{1}, "A", "A", "A"},
        {{}, "", "", ""},
    };
    for (const auto& c : cases) {
        const std::string levels = ::testing::PrintToString(c.levels);
        EXPECT_EQ(Render(tn::Shape(Items(c.levels), TOCTypeNormal)), c.normal) << levels;
        EXPECT_EQ(Render(tn::Shape(Items(c.levels), TOCTypeOldKindle)), c.old_kindle) << levels;
        EXPECT_EQ(Render(tn::Shape(Items(c.levels), TOCTypeFlat)), c.flat) << levels;
    }
}

TEST(Shape, UnknownTypeShapesLikeNormal) {
    const auto items = Items({1, 2, 3, 2, 1});
    // This list gives a different string in each shape, so a fallback to either of the other two
    // would show.
    EXPECT_EQ(Render(tn::Shape(items, static_cast<TOCType>(7))), "A(B(C) D) E");
}

TEST(Shape, KeepsEveryItemOnceInReadingOrder) {
    const std::vector<int> levels = {2, 1, 4, 4, 2, 3, 1, 5, 5, 2, 1, 3, 6, 2};
    const auto items = Items(levels);
    for (TOCType t : {TOCTypeNormal, TOCTypeOldKindle, TOCTypeFlat}) {
        // The tree needs a name of its own because walk keeps pointers into it.
        const auto roots = tn::Shape(items, t);
        std::vector<const tn::Item*> walk;
        PreOrder(roots, walk);
        // Fatal on a mismatch, since the loop below indexes walk by the positions of items.
        ASSERT_EQ(walk.size(), items.size()) << t;
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(walk[i]->id, items[i].id) << t;
            EXPECT_EQ(walk[i]->title, items[i].title);
            EXPECT_EQ(walk[i]->href, items[i].href);
            EXPECT_EQ(walk[i]->level, items[i].level);
            EXPECT_EQ(walk[i]->eid, items[i].eid);
        }
    }
}

}  // namespace

// A writer that writes the tree as the items come, from what the shaper tells it, gets
// the tree Shape builds.
TEST(Shaper, WritesTheTreeShapeBuilds) {
    const std::vector<std::vector<int>> lists = {
        {1, 2, 3, 2, 1},       {1, 3, 5, 2, 4, 1, 1}, {2, 1, 2, 2, 3, 3, 1},
        {0, 1, 2, 0, 2, 1},    {3, 3, 2, 1, 4},       {1},
    };
    for (TOCType type : {TOCTypeNormal, TOCTypeOldKindle, TOCTypeFlat}) {
        for (const std::vector<int>& levels : lists) {
            std::string want;
            Render(tn::Shape(Items(levels), type), want);
            tn::Shaper shaper(type);
            std::string got;
            // The open items, each with whether its children's bracket is open.
            std::vector<bool> open;
            // Closes the n innermost open items. A bracket is written only for an item that got a
            // child, so a leaf ends without one.
            auto end = [&](std::size_t n) {
                for (; n > 0; --n) {
                    if (open.back()) got += ')';
                    open.pop_back();
                }
            };
            for (const tn::Item& item : Items(levels)) {
                // The shaper tells how many open items end before this one. In the normal shape of
                // {1, 2, 3, 2, 1}, D ends two, C and B, which turns A(B(C into A(B(C) and leaves A
                // open as D's parent.
                const std::size_t ended = shaper.Next(item.level);
                // Must hold before end runs, which pops that many entries from open.
                ASSERT_LE(ended, open.size());
                end(ended);
                // The first child opens its parent's bracket; later siblings find it open and get
                // a space instead.
                if (!open.empty() && !open.back()) {
                    got += '(';
                    open.back() = true;
                } else if (!got.empty() && got.back() != '(') {
                    got += ' ';
                }
                got += item.title;
                open.push_back(false);
                // The shaper's count already includes the item just passed to Next, so it is
                // compared after the push.
                EXPECT_EQ(shaper.Open(), open.size());
            }
            end(open.size());
            EXPECT_EQ(got, want) << "type " << static_cast<int>(type) << ", list " << ::testing::PrintToString(levels);
        }
    }
}
