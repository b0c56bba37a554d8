/*
 * Applies sanitising tags to the fields of a small record and checks the changed values, the
 * directories created and the error texts. SanitizeWith builds a descriptor for a single call, so
 * each case can put its own tag on one field of Sample before SanitizeRecord runs. Inner brings a
 * fixed descriptor with a tag of its own, which shows that nested records are sanitised too. Cases
 * that touch the file system use a scratch directory or the current one.
 */
#include "setloom/sanitize.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "support/scratch.h"
#include "common/paths.h"

using namespace zevo;
using namespace zevo::setloom;

namespace {

// A nested record with a table of its own.
struct Inner {
    std::string Path;
    // The descriptor is static, so the reference returned stays valid after the call.
    static const RecordDesc& Descriptor() {
        static constexpr FieldDesc fields[] = {SETLOOM_FIELD(Inner, Path, "path", .Sanitize("path_clean"))};
        static const RecordDesc desc{"Inner", fields};
        return desc;
    }
};

struct Sample {
    std::string Value;
    std::int64_t Count = 0;
    std::vector<std::string> List;
    Inner In;
};

// Sanitises s with a one-off table that gives the tag to the named field.
common::Status SanitizeWith(Sample& s, std::string_view field, std::string_view tag) {
    // Value, Count and List get the tag if their name matches and an empty one otherwise, so a
    // field name that matches none leaves all three untagged.
    auto tags = [&](std::string_view name) { return FieldTags{}.Sanitize(name == field ? tag : ""); };
    const FieldDesc fields[] = {
        MakeField<&Sample::Value>("Value", "value", tags("Value")),
        MakeField<&Sample::Count>("Count", "count", tags("Count")),
        MakeField<&Sample::List>("List", "list", tags("List")),
        MakeField<&Sample::In>("In", "in", {}),
    };
    // The descriptor and its field table last only for this call, and the changes are made in
    // place in the caller's s.
    const RecordDesc desc{"Sample", fields};
    return SanitizeRecord(RecordRef{&s, &desc});
}

}  // namespace

TEST(Sanitize, TagsOnTexts) {
    zevo::testing::ScratchDir dir;
    const std::string file = dir.Write("exists.txt", "x");
    const std::string cwd = *zevo::common::AbsPath("");
    // The message shows the absolute path even when the value was relative, as with no-such-file.
    auto missing = [](const std::string& abs) {
        return "file '" + abs + "' does not exist or is not accessible: stat " + abs + ": no such file or directory";
    };
    struct Case {
        std::string tag, value;
        std::string want;                  // the value afterwards
        std::optional<std::string> error;  // or the error
    };
    // Items run from left to right and empty ones are skipped. An empty value stays empty under
    // path_clean, although CleanPath turns "" into ".". For oneof_or_tag, a value equal to one of
    // the tokens passes unchanged, with case counting; otherwise the last word is applied as a
    // tag. So "oneof_or_tag=a path_clean,path_abs" cleans x//y to x/y but does not make it
    // absolute.
    const Case cases[] = {
        {"", "a//b", "a//b", std::nullopt},
        {"path_clean", "a//b/../c/.", "a/c", std::nullopt},
        {",,path_clean,", "./x/", "x", std::nullopt},
        {"path_clean", "", "", std::nullopt},
        {"path_abs", "x/../y", cwd + "/y", std::nullopt},
        {"path_abs", "/a/./b", "/a/b", std::nullopt},
        {"path_toslash", "a/b", "a/b", std::nullopt},
        {"assure_file_access", file, file, std::nullopt},
        {"assure_file_access", ".", ".", std::nullopt},
        {"assure_file_access", "", "", std::nullopt},
        {"assure_file_access", "no-such-file", "", missing(cwd + "/no-such-file")},
        {"path_clean,assure_file_access", file + "/../exists.txt", file, std::nullopt},
        {"oneof_or_tag=builtin assure_file_access", "builtin", "builtin", std::nullopt},
        {"oneof_or_tag=builtin assure_file_access", "", "", std::nullopt},
        {"oneof_or_tag=builtin assure_file_access", file, file, std::nullopt},
        {"oneof_or_tag=builtin assure_file_access", "Builtin", "", missing(cwd + "/Builtin")},
        {"oneof_or_tag=a b path_clean", "b", "b", std::nullopt},
        // The other tag decides, and nothing after the item runs.
        {"oneof_or_tag=a path_clean,path_abs", "x//y", "x/y", std::nullopt},
        {"oneof_or_tag=builtin", "x", "",
         "sanitize tag 'oneof_or_tag=builtin' on 'Value' must contain list of one_of tokens and another tag: builtin"},
        {"oneof_or_tag", "x", "",
         "sanitize tag 'oneof_or_tag' on 'Value' must contain list of one_of tokens and another tag: "},
        {"test_call,path_abs", "x", "x", std::nullopt},
        {"bogus", "x", "", "unknown sanitize tag: bogus"},
        {"path_clean,bogus=1", "a/", "", "unknown sanitize tag: bogus=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag + " / " + c.value);
        Sample s;
        s.Value = c.value;
        auto st = SanitizeWith(s, "Value", c.tag);
        // Cases that expect an error compare the message only; their want column is not used.
        if (c.error) {
            ASSERT_FALSE(st.has_value());
            EXPECT_EQ(st.error().Message(), *c.error);
        } else {
            ASSERT_TRUE(st.has_value()) << st.error().Message();
            EXPECT_EQ(s.Value, c.want);
        }
    }
}

TEST(Sanitize, Directories) {
    zevo::testing::ScratchDir dir;
    const std::string base = dir.Path();
    Sample s;
    s.Value = base + "/a/b/c";
    // None of a, b and c exists yet, so the missing parents have to be created as well.
    ASSERT_TRUE(SanitizeWith(s, "Value", "assure_dir_exists").has_value());
    EXPECT_TRUE(std::filesystem::is_directory(base + "/a/b/c"));

    s.Value = base + "/d/e/file.log";
    ASSERT_TRUE(SanitizeWith(s, "Value", "assure_dir_exists_for_file").has_value());
    EXPECT_TRUE(std::filesystem::is_directory(base + "/d/e"));
    // Only the parent directories are made; the file itself must not appear.
    EXPECT_FALSE(std::filesystem::exists(base + "/d/e/file.log"));

    // The empty text's directory is ".", which exists.
    s.Value = "";
    EXPECT_TRUE(SanitizeWith(s, "Value", "assure_dir_exists_for_file").has_value());

    const std::string file = dir.Write("plain", "x");
    // A plain file stands where a directory is needed, and the message names both the path asked
    // for and the file at which mkdir stopped.
    s.Value = file + "/sub";
    auto st = SanitizeWith(s, "Value", "assure_dir_exists");
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(),
              "failed to create directory '" + file + "/sub': mkdir " + file + ": not a directory");
}

TEST(Sanitize, FieldsListsAndNestedRecords) {
    Sample s;
    auto st = SanitizeWith(s, "Count", "path_clean");
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), "sanitize tag 'path_clean' on 'Count' only works on strings");
    // test_call ends the list before anything looks at the value.
    EXPECT_TRUE(SanitizeWith(s, "Count", "test_call,path_clean").has_value());

    s.List = {"a//b", "", "./c"};
    ASSERT_TRUE(SanitizeWith(s, "List", "path_clean").has_value());
    // Each element is sanitised on its own, and the empty one stays empty and keeps its place.
    EXPECT_EQ(s.List, (std::vector<std::string>{"a/b", "", "c"}));

    // "." exists, so element 0 passes and the error names index 1, counted from zero.
    s.List = {".", "no-such-file"};
    st = SanitizeWith(s, "List", "assure_file_access");
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Message().starts_with(
        "unable to sanitize slice/array element at index '1': file '" + *zevo::common::AbsPath("no-such-file") + "'"))
        << st.error().Message();

    s = Sample();
    s.In.Path = "x/./y";
    // No field has an empty name, so Sample carries no tags here and the change to In.Path comes
    // from Inner's own descriptor.
    ASSERT_TRUE(SanitizeWith(s, "", "").has_value());
    EXPECT_EQ(s.In.Path, "x/y");
}
