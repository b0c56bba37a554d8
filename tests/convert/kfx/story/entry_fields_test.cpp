// The small member types of storyline entries: optional doubles kept bit for bit,
// shared texts, and sparse values and vectors that copy deeply.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "convert/kfx/story/entry_fields.h"

using namespace zevo::convert::kfx::story;

namespace {

// Checks that the wrappers hold values unaltered and that copies stay independent. An
// OptionalDouble goes in from and comes back out to std::optional<double>, and absence has to
// survive both ways. A SharedText copy shares its text until one side is given a new one, while
// Sparse and SparseVector copies own their contents from the start.
TEST(OptionalDouble, KeepsEveryValueBitForBitAndAbsence) {
    const double cases[] = {0.0, -0.0, 0.599999, -1.5, 1e-300, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::denorm_min()};
    for (double v : cases) {
        const OptionalDouble o = std::optional<double>(v);
        ASSERT_TRUE(o.has_value()) << v;
        const std::optional<double> back = o;
        ASSERT_TRUE(back.has_value());
        // The bits are compared because == would miss a lost sign (-0.0 == 0.0 is true) and would
        // fail on a correctly kept NaN (NaN never equals itself).
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(v)) << v;
    }
    OptionalDouble none = std::optional<double>();
    EXPECT_FALSE(none.has_value());
    EXPECT_FALSE(std::optional<double>(none).has_value());
    EXPECT_EQ(none.value_or(2.5), 2.5);
    none = 0.25;
    EXPECT_EQ(*none, 0.25);
    none = std::nullopt;
    EXPECT_FALSE(none);
    EXPECT_TRUE(OptionalDouble() == std::nullopt);
    // Zero is a present value, so absence can't be represented by 0.0.
    EXPECT_FALSE(OptionalDouble(0.0) == std::nullopt);
}

TEST(SharedText, CopiesShareOneTextAndCompareByText) {
    SharedText a = std::string("section-title section-title-h2");
    const SharedText b = a;
    // SameAs asks for the same allocation, which is stricter than ==, where equal text is enough.
    EXPECT_TRUE(b.SameAs(a));
    EXPECT_EQ(b, "section-title section-title-h2");
    EXPECT_EQ(b, SharedText("section-title section-title-h2"));  // equal texts, two allocations
    a = "s1";
    EXPECT_EQ(a.str(), "s1");
    EXPECT_EQ(b.str(), "section-title section-title-h2");  // the copy is not changed
    EXPECT_EQ("p " + a, "p s1");
    a.clear();
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(SharedText(std::string()).empty());
    EXPECT_EQ(a.str(), "");
}

TEST(SparseFields, EmptyTakesNoRoomAndCopiesAreDeep) {
    SparseVector<int> v;
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(v.begin(), v.end());
    EXPECT_EQ(v.vec(), std::vector<int>{});
    v = std::vector<int>{1, 2};
    SparseVector<int> copy = v;
    copy.mut().push_back(3);
    EXPECT_EQ(v, (std::vector<int>{1, 2}));
    EXPECT_EQ(copy, (std::vector<int>{1, 2, 3}));
    // Assigning an empty vector leaves the same state as never assigning one, and at(0) must still
    // throw rather than read missing storage.
    v = std::vector<int>{};
    EXPECT_TRUE(v.empty());
    EXPECT_THROW(v.at(0), std::out_of_range);

    Sparse<std::string> s;
    EXPECT_FALSE(s);
    s = std::string("raw");
    Sparse<std::string> t = s;
    *t += "!";
    EXPECT_EQ(*s, "raw");
    EXPECT_EQ(*t, "raw!");
    s.reset();
    EXPECT_FALSE(s.has_value());
}

}  // namespace
