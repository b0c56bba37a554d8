// A registry snapshot read back is the registry, warnings and log it was made with;
// other text, short or damaged bytes and sheets declaring fonts give none.
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "convert/kfx/style/snapshot.h"
#include "utils/log/log.h"

using namespace zevo;
using namespace zevo::convert::kfx::style;
namespace lg = zevo::utils::log;

namespace {

// The ASSERT checks here leave only this helper, so the calling test goes on to its next statement
// after a failure. Order is compared first: once the two name lists are equal, looping over the
// wanted names covers both registries, and a style that only the read registry holds cannot slip
// through.
void ExpectSameRegistry(const StyleRegistry& got, const StyleRegistry& want) {
    ASSERT_EQ(got.Order(), want.Order());
    for (const std::string& name : want.Order()) {
        SCOPED_TRACE(name);
        const StyleDef* g = got.Find(name);
        const StyleDef* w = want.Find(name);
        // Must be fatal, since the four comparisons below read through the pointer.
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->Parent, w->Parent);
        EXPECT_TRUE(g->Properties == w->Properties);
        EXPECT_EQ(g->DescendantReplacement, w->DescendantReplacement);
        EXPECT_EQ(g->Hidden, w->Hidden);
    }
    // Presence, then size, then contents. The loop visits only the wanted entries, so an extra one
    // in the read registry shows up in the size check alone.
    ASSERT_EQ(got.PseudoContent().has_value(), want.PseudoContent().has_value());
    if (want.PseudoContent()) {
        ASSERT_EQ(got.PseudoContent()->size(), want.PseudoContent()->size());
        for (const auto& [base, content] : *want.PseudoContent()) {
            const PseudoElementContent* g = got.FindPseudoContent(base);
            ASSERT_NE(g, nullptr) << base;
            EXPECT_EQ(g->Before, content.Before);
            EXPECT_EQ(g->After, content.After);
        }
    }
    EXPECT_EQ(got.ResolvedCounter(), want.ResolvedCounter());
}

// Field values of the kinds a snapshot keeps (an error never matches).
bool SameField(const lg::FieldValue& a, const lg::FieldValue& b) {
    // Equal indices mean that both variants hold the same alternative, so the std::get on b inside
    // the visitor cannot throw.
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            // The discarded branch is not compiled for an error, so common::Error needs no
            // equality operator. Two fields that both hold errors therefore differ, even when the
            // errors were made alike.
            if constexpr (std::is_same_v<T, common::Error>)
                return false;
            else
                return x == std::get<T>(b);
        },
        a);
}

void ExpectSameSnapshot(const RegistrySnapshot& got, const RegistrySnapshot& want) {
    EXPECT_EQ(got.CSS, want.CSS);
    EXPECT_EQ(got.Warnings, want.Warnings);
    // Fatal, because the loop indexes both logs by the wanted size. The field counts of each entry
    // are checked the same way before their loop.
    ASSERT_EQ(got.Log.size(), want.Log.size());
    for (std::size_t i = 0; i < want.Log.size(); ++i) {
        SCOPED_TRACE(want.Log[i].message);
        EXPECT_EQ(got.Log[i].level, want.Log[i].level);
        EXPECT_EQ(got.Log[i].logger, want.Log[i].logger);
        EXPECT_EQ(got.Log[i].message, want.Log[i].message);
        ASSERT_EQ(got.Log[i].fields.size(), want.Log[i].fields.size());
        for (std::size_t f = 0; f < want.Log[i].fields.size(); ++f) {
            EXPECT_EQ(got.Log[i].fields[f].key, want.Log[i].fields[f].key);
            EXPECT_TRUE(SameField(got.Log[i].fields[f].value, want.Log[i].fields[f].value)) << want.Log[i].fields[f].key;
        }
    }
    ExpectSameRegistry(got.Registry, want.Registry);
}

}  // namespace

// Each sheet goes through make, encode and decode, and the decoded snapshot is compared with the
// made one; the same bytes are then spoilt in several ways. The log of the small sheet is replayed
// at the end, under two sinks with different levels.
TEST(RegistrySnapshot, ReadsBackWhatItWasMadeWith) {
    // Pseudo-element texts with a warning, a descendant rule with its parent, a hidden
    // style, a drop cap, measures, colours, a font list, and a property no one knows.
    const std::string small =
        "p.note::before { content: '*'; color: red }\n"
        "h1::after { content: \"!\" }\n"
        ".poem .stanza { margin-left: 2em; font-style: italic }\n"
        ".gone { display: none }\n"
        ".has-dropcap .dropcap { float: left; font-size: 3.2em }\n"
        "code { font-family: \"Courier New\", monospace; color: #336699; line-height: 1.25 }\n"
        "p { text-indent: 1.5em; margin: 0 0 0.5em 0; orphans: 2 }\n";
    // A named string, because the loop keeps pointers to both sheets and tells them apart by
    // address.
    const std::string builtin = std::string(config::DefaultStylesheet()) + "\n";
    for (const std::string* css : {&small, &builtin}) {
        SCOPED_TRACE(css == &small ? "small sheet" : "built-in stylesheet");
        const RegistrySnapshot made = MakeRegistrySnapshot(*css);
        // Checked before encoding, since a snapshot that is not usable encodes to an empty string
        // and the decode below would then have nothing to read.
        ASSERT_TRUE(made.Usable);
        EXPECT_FALSE(made.Log.empty());
        const std::string bytes = EncodeRegistrySnapshot(made);
        ASSERT_FALSE(bytes.empty());
        // Decoding takes the sheet's text beside the bytes, so a snapshot is accepted only for the
        // text it was made from.
        auto read = DecodeRegistrySnapshot(bytes, *css);
        ASSERT_TRUE(read.has_value());
        ExpectSameSnapshot(*read, made);

        // One added blank is enough to refuse the snapshot, although it would not change any rule
        // of the sheet.
        EXPECT_FALSE(DecodeRegistrySnapshot(bytes, *css + " "));
        // The length must be exact: one byte less, half the bytes, one byte more and no bytes at
        // all are each refused, and no partly filled snapshot comes back.
        EXPECT_FALSE(DecodeRegistrySnapshot(bytes.substr(0, bytes.size() - 1), *css));
        EXPECT_FALSE(DecodeRegistrySnapshot(bytes.substr(0, bytes.size() / 2), *css));
        EXPECT_FALSE(DecodeRegistrySnapshot(bytes + "x", *css));
        EXPECT_FALSE(DecodeRegistrySnapshot("", *css));
    }
    // Made again because the snapshots of the loop are gone. These two checks show that the small
    // sheet really exercises the warnings and the pseudo-element texts, which would otherwise
    // compare equal by being empty.
    const RegistrySnapshot small_made = MakeRegistrySnapshot(small);
    EXPECT_FALSE(small_made.Warnings.empty());
    ASSERT_TRUE(small_made.Registry.PseudoContent().has_value());

    // The kept log is told again below the caller's logger, as its levels admit.
    auto sink = std::make_shared<lg::MemorySink>(lg::Level::Debug);
    // The caller's name goes in front of the kept one: an entry with no logger name is told as
    // "convert", and one kept under "x" as "convert.x".
    ReplayRegistryLog(small_made.Log, lg::Logger({sink}).Named("convert"));
    const auto told = sink->Entries();
    // The Debug sink must receive every kept entry, in the kept order, so that both lists can be
    // walked by one index.
    ASSERT_EQ(told.size(), small_made.Log.size());
    for (std::size_t i = 0; i < told.size(); ++i) {
        const std::string& below = small_made.Log[i].logger;
        EXPECT_EQ(told[i].logger, below.empty() ? "convert" : "convert." + below);
        EXPECT_EQ(told[i].message, small_made.Log[i].message);
    }
    // The same log sent to a sink that starts at Warn: the replay must pass on each entry's own
    // level, or lower entries would get through here.
    auto warnings_only = std::make_shared<lg::MemorySink>(lg::Level::Warn);
    ReplayRegistryLog(small_made.Log, lg::Logger({warnings_only}));
    for (const lg::Entry& e : warnings_only->Entries()) EXPECT_GE(e.level, lg::Level::Warn);
}

// A font declaration alone makes the snapshot unusable. Its encoding is then the empty string,
// which the decoder refuses in the test above, so such a sheet yields no snapshot at either end.
TEST(RegistrySnapshot, NoneForASheetWithFonts) {
    const RegistrySnapshot made =
        MakeRegistrySnapshot("@font-face { font-family: Body; src: url(body.ttf) }\nbody { font-family: Body }\n");
    EXPECT_FALSE(made.Usable);
    EXPECT_EQ(EncodeRegistrySnapshot(made), "");
}
