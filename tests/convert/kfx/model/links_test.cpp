// External links: ids in counter order, one anchor per URL, safe between threads.
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "convert/kfx/model/links.h"

using namespace zevo::convert::kfx::model;

// Registers URLs and checks the ids handed out, then the anchor fragments built from them. A URL
// seen before gets its old id back, a new one takes the next counter value in base 36, and the
// fragments follow the order of registration.
TEST(ExternalLinks, IdsAndAnchors) {
    ExternalLinkRegistry r;
    // An empty URL gets no id and uses up no number, so the next one is still aEXT0.
    EXPECT_EQ(r.Register(""), "");
    EXPECT_EQ(r.Register("https://a.example/"), "aEXT0");
    EXPECT_EQ(r.Register("https://a.example/"), "aEXT0");
    std::vector<std::string> ids;
    // ids[k] holds counter value k + 1, because number 0 went to the URL above.
    for (int i = 1; i < 37; ++i) ids.push_back(r.Register("https://x.example/" + std::to_string(i)));
    EXPECT_EQ(ids[9], "aEXTA");    // the eleventh URL
    EXPECT_EQ(ids[35], "aEXT10");  // the thirty-seventh
    EXPECT_EQ(r.Len(), 37u);

    const auto fragments = r.BuildFragments();
    ASSERT_EQ(fragments.size(), 37u);
    EXPECT_EQ(fragments[0].FType, SymAnchor);
    EXPECT_EQ(fragments[0].FIDName, "aEXT0");
    EXPECT_EQ(fragments[0].Value, Value(StructValue()
                                            .Set(SymAnchorName, SymbolByNameValue{"aEXT0"})
                                            .SetString(SymURI, "https://a.example/")));
    for (std::size_t i = 1; i < fragments.size(); ++i) EXPECT_EQ(fragments[i].FIDName, ids[i - 1]);
    EXPECT_TRUE(ExternalLinkRegistry().BuildFragments().empty());

    // A moved registry goes on counting where it was.
    ExternalLinkRegistry moved = std::move(r);
    EXPECT_EQ(moved.Register("https://a.example/"), "aEXT0");
    // The counter stood at 37, which is 1 * 36 + 1, hence "11".
    EXPECT_EQ(moved.Register("https://new.example/"), "aEXT11");
}

TEST(ExternalLinks, OneIdPerURLAcrossThreads) {
    ExternalLinkRegistry r;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&r] {
            // All four threads register the same 200 URLs, so they compete for each id.
            for (int i = 0; i < 200; ++i) r.Register("u" + std::to_string(i));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(r.Len(), 200u);
    std::set<std::string> ids;
    for (const auto& f : r.BuildFragments()) ids.insert(f.FIDName.str());
    // A set drops repeats, so 200 entries mean no two URLs share an id.
    EXPECT_EQ(ids.size(), 200u);
}
