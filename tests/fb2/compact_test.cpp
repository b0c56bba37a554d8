// The small value types the model keeps in its many records.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fb2/compact.h"
#include "fb2/model.h"

using namespace zevo::fb2;

TEST(SparseString, HoldsTextLikeAString) {
    SparseString s;
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.str(), "");
    const std::string& none = s;  // reads as a string even when empty
    EXPECT_EQ(none.size(), 0u);

    s = std::string("#note-1");
    EXPECT_EQ(s, "#note-1");
    EXPECT_TRUE(s.starts_with('#'));
    EXPECT_EQ(s.substr(1), "note-1");
    EXPECT_EQ(s.size(), 7u);
    EXPECT_EQ(fmt::format("[{}]", s), "[#note-1]");
    EXPECT_EQ("x" + s, "x#note-1");

    SparseString copy = s;  // a copy owns its own text
    s = "other";
    EXPECT_EQ(copy, "#note-1");
    EXPECT_EQ(s, "other");
    EXPECT_LT(copy, s);

    SparseString moved = std::move(copy);
    EXPECT_EQ(moved, "#note-1");
    moved = "";  // an empty text gives the room back
    EXPECT_TRUE(moved.empty());
    moved = moved;
    EXPECT_TRUE(moved.empty());

    std::map<std::string, int, std::less<>> byName{{"other", 1}};
    EXPECT_EQ(byName.find(s.str())->second, 1);
    EXPECT_EQ(sizeof(SparseString), sizeof(void*));
}

TEST(KindName, EqualNamesAreEqualKindsWhereverMade) {
    struct Case {
        std::string_view name;
    };
    // Known kinds of both record families, the empty kind and ones the run has not seen.
    const Case cases[] = {{kInlineText}, {kInlineLink}, {kFlowEmptyLine}, {kFlowSection}, {""}, {"foo"}, {"bar-baz"}};
    for (const Case& c : cases) {
        KindName a(c.name);
        KindName b(std::string(c.name));
        EXPECT_EQ(a, b) << c.name;
        EXPECT_EQ(a, c.name);
        EXPECT_EQ(a.view(), c.name);
        EXPECT_EQ(a.empty(), c.name.empty());
        EXPECT_EQ(fmt::format("{}", a), c.name);
        EXPECT_EQ(std::string(a), c.name);
    }
    EXPECT_NE(KindName(kInlineImage), KindName(kInlineText));
    EXPECT_NE(KindName("foo"), KindName("bar-baz"));
    EXPECT_EQ(KindName(), KindName(""));
    EXPECT_EQ(kInlineImage, KindName(kFlowImage));  // one name, one kind
}

TEST(KindName, NamesMetFirstOnSeveralThreadsAgree) {
    constexpr int kThreads = 4;
    std::vector<std::vector<KindName>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&seen, t] {
            for (int i = 0; i < 50; ++i) seen[t].emplace_back("threaded-" + std::to_string(i));
        });
    }
    for (auto& th : threads) th.join();
    for (int i = 0; i < 50; ++i) {
        for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][i], seen[0][i]);
        EXPECT_EQ(seen[0][i].view(), "threaded-" + std::to_string(i));
    }
}
