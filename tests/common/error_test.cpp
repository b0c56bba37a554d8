/*
 * Builds errors by wrapping, by joining and from errno, then checks the text they read as and
 * which sentinels Is finds in them; Result carries such an error in place of a value.
 */
#include "common/error.h"

#include <cerrno>

#include <gtest/gtest.h>

using namespace zevo::common;

TEST(Error, WrapKeepsCauseAndReadsLikeChain) {
    Error base("bad colspan");
    // Each wrap puts its text and ": " in front, so the outermost context comes first; Cause steps
    // back one layer, not to the root.
    Error e = Wrapf(Error::Wrap(base, "body"), "unable to parse {}", "FB2");
    EXPECT_EQ(e.Message(), "unable to parse FB2: body: bad colspan");
    ASSERT_NE(e.Cause(), nullptr);
    EXPECT_EQ(e.Cause()->Message(), "body: bad colspan");
}

TEST(Error, IsFindsSentinelThroughWrapsAndJoins) {
    Error canceled = Error::Wrap(ErrCanceled(), "book a.fb2");
    EXPECT_TRUE(canceled.Is(ErrCanceled()));
    EXPECT_FALSE(canceled.Is(ErrNotExist()));
    Error joined = Error::Join({Error("one"), Error::Wrap(ErrNotExist(), "two")});
    EXPECT_EQ(joined.Message(), "one\ntwo: file does not exist");
    EXPECT_TRUE(joined.Is(ErrNotExist()));
    // A plain error with the same text is not the sentinel.
    EXPECT_FALSE(Error("context canceled").Is(ErrCanceled()));
    // Copies of a sentinel keep its identity.
    Error copy = ErrCanceled();
    EXPECT_TRUE(copy.Is(ErrCanceled()));
}

TEST(Error, ErrnoErrorReadsLikeGo) {
    Error e = ErrnoError("open", "/x/y", ENOENT);
    EXPECT_EQ(e.Message(), "open /x/y: no such file or directory");
    EXPECT_TRUE(e.Is(ErrNotExist()));
    // EACCES is a different condition, so coming from errno is not by itself enough to match
    // ErrNotExist.
    EXPECT_FALSE(ErrnoError("open", "/x", EACCES).Is(ErrNotExist()));
}

TEST(Error, ResultCarriesValueOrError) {
    auto f = [](bool ok) -> Result<int> {
        if (!ok) return Failf("failed with {}", 7);
        return 3;
    };
    EXPECT_EQ(*f(true), 3);
    EXPECT_EQ(f(false).error().Message(), "failed with 7");
}
