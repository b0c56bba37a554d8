/*
 * Checks a new environment's starting state and that a context hands back the same environment it
 * was given, or panics when it has none.
 */
#include "state/local_env.h"

#include <gtest/gtest.h>

#include "common/panic.h"

using namespace zevo;

TEST(LocalEnv, NewHoldsTheBuiltinArtworkAndTheStartTime) {
    // Read before New, so that the start time cannot be earlier.
    auto before = std::chrono::system_clock::now();
    auto env = state::LocalEnv::New();
    EXPECT_GE(env->Started(), before);
    ASSERT_EQ(env->DefaultVignettes.size(), 8u);
    for (const auto& [pos, svg] : env->DefaultVignettes) {
        EXPECT_TRUE(pos.IsValid());
        EXPECT_NE(svg.find("<svg"), std::string_view::npos) << pos.String();
    }
    EXPECT_NE(state::DefaultCoverSVG().find("<svg"), std::string_view::npos);
    EXPECT_FALSE(env->Rpt.Active());
    EXPECT_FALSE(env->Log.Enabled(utils::log::Level::Error));
}

TEST(LocalEnv, ContextCarriesTheEnvironment) {
    auto env = state::LocalEnv::New();
    common::Context ctx = state::ContextWithEnv({}, env.get());
    // Comparing addresses shows that the context refers to env itself and not to a copy.
    EXPECT_EQ(&state::EnvFrom(ctx), env.get());
    try {
        state::EnvFrom(common::Context{});
        FAIL() << "no panic";
    } catch (const common::Panic& p) {
        EXPECT_EQ(p.Message(), "localenv not found in context");
    }
}
