/*
 * Checks through an in-memory sink what a Logger passes on: children share their parent's sinks
 * and add their own names and fields, and a default-built Logger has no output at all.
 */
#include "utils/log/log.h"

#include <gtest/gtest.h>

using namespace zevo::utils::log;

TEST(Logger, ChildrenShareSinksAndAddNamesAndFields) {
    // This level is what hides the Debug entry below and makes Enabled(Debug) false on the child.
    auto mem = std::make_shared<MemorySink>(Level::Info);
    Logger root = Logger({mem}).Named("zevo");
    Logger conv = root.Named("convert").With({String("source", "a.fb2")});
    conv.Debug("hidden");
    conv.Info("Conversion started", {String("format", "epub2")});
    root.Warn("Careful", {Err(zevo::common::Error("boom"))});
    auto es = mem->Entries();
    ASSERT_EQ(es.size(), 2u);
    EXPECT_EQ(es[0].logger, "zevo.convert");
    EXPECT_EQ(es[0].message, "Conversion started");
    // Fields given to With come before those of the call itself.
    ASSERT_EQ(es[0].fields.size(), 2u);
    EXPECT_EQ(es[0].fields[0].key, "source");
    EXPECT_EQ(FieldText(es[0], "format"), "epub2");
    EXPECT_EQ(es[1].logger, "zevo");
    EXPECT_EQ(FieldText(es[1], "error"), "boom");
    EXPECT_EQ(mem->Find("Careful").size(), 1u);
    EXPECT_FALSE(conv.Enabled(Level::Debug));
    EXPECT_TRUE(conv.Enabled(Level::Error));
}

TEST(Logger, DefaultLoggerWritesNowhere) {
    Logger nop;
    EXPECT_FALSE(nop.Enabled(Level::Error));
    nop.Error("nothing");  // must not crash
    EXPECT_EQ(LevelName(Level::DPanic), "DPANIC");
}
