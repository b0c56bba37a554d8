/*
 * Checks rule-based validation of records in three ways. A table of cases runs one rule text at a
 * time through Check, which describes a Sample with rules chosen at run time and returns the
 * failures. A nested record with fixed descriptors then goes through Validate, where the order and
 * wording of the joined report are compared in full. Last, rule texts that cannot be applied must
 * throw a Panic instead of yielding a field error.
 */
#include "setloom/validate.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "common/panic.h"

using namespace zevo;
using namespace zevo::setloom;

namespace {

// Level starts at 0 and its rule is min=1, so an untouched Sub fails; Level = 1 is the smallest
// value that passes.
struct Sub {
    std::int64_t Level = 0;
    static const RecordDesc& Descriptor() {
        static constexpr FieldDesc fields[] = {SETLOOM_FIELD(Sub, Level, "level", .Validate("min=1"))};
        static const RecordDesc desc{"Sub", fields};
        return desc;
    }
};

struct Sample {
    bool On = false;
    std::int64_t N = 0;
    double F = 0;
    std::string S;
    std::vector<std::string> L;
    common::FootnotesMode M = common::FootnotesModeDefault;
};

// Failing fields of s under a one-off table that gives each named field its rules.
std::vector<FieldError> Check(const Sample& s, const std::map<std::string_view, std::string_view>& rules) {
    auto tags = [&](std::string_view name) {
        auto it = rules.find(name);
        return FieldTags{}.Validate(it == rules.end() ? "" : it->second);
    };
    // All six fields are described even when only one has rules, because a rule may read another
    // field by name: required_if=M 2 on S needs M in the table.
    const FieldDesc fields[] = {
        MakeField<&Sample::On>("On", "on", tags("On")),  MakeField<&Sample::N>("N", "n", tags("N")),
        MakeField<&Sample::F>("F", "f", tags("F")),      MakeField<&Sample::S>("S", "s", tags("S")),
        MakeField<&Sample::L>("L", "l", tags("L")),      MakeField<&Sample::M>("M", "m", tags("M")),
    };
    const RecordDesc desc{"Sample", fields};
    return CheckRecord(RecordRef{const_cast<Sample*>(&s), &desc});
}

}  // namespace

TEST(Validate, Rules) {
    struct Case {
        std::string field, rules;
        std::function<void(Sample&)> set;
        std::string fails;  // the failing rule reported for the field, or "" when it passes
        std::string name = "";  // reported field name when it differs (list elements)
    };
    // A zero value counts as missing for required: -3 passes, false and an empty list fail. Two
    // Cyrillic letters take 4 bytes in UTF-8 yet fail min=3, which a byte count would let through.
    // Several condition pairs must all hold: with M at 2 but On false, required_if=M 2 On true
    // asks nothing. An exemption by required_unless does not end the list, so N = 0 still fails
    // min=500, whereas omitempty does end it for an empty value. Rules before dive apply to the
    // list, those after it to each element, counted from 0.
    const Case cases[] = {
        {"S", "required", [](Sample&) {}, "required"},
        {"S", "required", [](Sample& s) { s.S = "x"; }, ""},
        {"N", "required", [](Sample& s) { s.N = -3; }, ""},
        {"On", "required", [](Sample&) {}, "required"},
        {"L", "required", [](Sample&) {}, "required"},
        {"M", "required", [](Sample& s) { s.M = common::FootnotesModeFloat; }, ""},
        {"N", "eq=1", [](Sample& s) { s.N = 1; }, ""},
        {"N", "eq=1", [](Sample& s) { s.N = 2; }, "eq"},
        {"S", "eq=abc", [](Sample& s) { s.S = "abc"; }, ""},
        {"On", "eq=true", [](Sample&) {}, "eq"},
        // Texts are measured in characters, lists by length.
        {"S", "min=3", [](Sample& s) { s.S = "жж"; }, "min"},
        {"S", "min=3", [](Sample& s) { s.S = "жжж"; }, ""},
        {"S", "max=2", [](Sample& s) { s.S = "жжж"; }, "max"},
        {"L", "max=2", [](Sample& s) { s.L = {"a", "b", "c"}; }, "max"},
        {"S", "gt=0", [](Sample&) {}, "gt"},
        {"F", "gte=0.5", [](Sample& s) { s.F = 0.4; }, "gte"},
        {"F", "lte=1", [](Sample& s) { s.F = 1; }, ""},
        {"N", "gte=40,lte=100", [](Sample& s) { s.N = 101; }, "lte"},
        {"S", "oneof=none lzma", [](Sample& s) { s.S = "lzma"; }, ""},
        {"S", "oneof=none lzma", [](Sample& s) { s.S = "zip"; }, "oneof"},
        {"M", "oneof=0 2", [](Sample& s) { s.M = common::FootnotesModeFloat; }, "oneof"},
        {"M", "gte=0,lte=1", [](Sample& s) { s.M = common::FootnotesModeFloatRenumbered; }, "lte"},
        {"S", "required_if=M 2", [](Sample& s) { s.M = common::FootnotesModeFloatRenumbered; }, "required_if"},
        {"S", "required_if=M 2", [](Sample& s) { s.M = common::FootnotesModeFloat; }, ""},
        {"S", "required_if=M 2 On true", [](Sample& s) { s.M = common::FootnotesModeFloatRenumbered; }, ""},
        // A condition that does not hold lets the later rules run.
        {"S", "required_if=On true,min=3", [](Sample& s) { s.S = "ab"; }, "min"},
        {"S", "required_unless=On false", [](Sample& s) { s.On = true; }, "required_unless"},
        {"S", "required_unless=On false", [](Sample&) {}, ""},
        {"N", "required_unless=On false,min=500", [](Sample&) {}, "min"},
        {"S", "omitempty,min=3", [](Sample&) {}, ""},
        {"S", "omitempty,min=3", [](Sample& s) { s.S = "ab"; }, "min"},
        // The first failing rule of a field is the one reported.
        {"S", "required,min=5", [](Sample& s) { s.S = "ab"; }, "min"},
        {"S", "required,min=5", [](Sample&) {}, "required"},
        {"L", "dive,required", [](Sample& s) { s.L = {"a", "", "c"}; }, "required", "L[1]"},
        {"L", "dive,required", [](Sample&) {}, ""},
        {"L", "max=5,dive,min=2", [](Sample& s) { s.L = {"ab", "c"}; }, "min", "L[1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field + " " + c.rules);
        Sample s;
        c.set(s);
        auto errors = Check(s, {{c.field, c.rules}});
        if (c.fails.empty()) {
            // front() is not reached on an empty vector: the streamed message is evaluated only
            // when the expectation fails.
            EXPECT_TRUE(errors.empty()) << FormatFieldError(errors.front());
            continue;
        }
        // Must stop here on a wrong count, since errors[0] is read below; the remaining cases are
        // then not run.
        ASSERT_EQ(errors.size(), 1u);
        const std::string name = c.name.empty() ? c.field : c.name;
        EXPECT_EQ(errors[0].path, "Sample." + name);
        EXPECT_EQ(errors[0].field, name);
        EXPECT_EQ(errors[0].rule, c.fails);
    }
}

TEST(Validate, ReportNamesEveryFailingField) {
    struct Root {
        std::int64_t Version = 0;
        Sub Inner;
        std::vector<std::string> Names;
        // A local class cannot have static data members, so the tables are statics of the
        // function.
        static const RecordDesc& Descriptor() {
            static constexpr FieldDesc fields[] = {
                SETLOOM_FIELD(Root, Version, "version", .Validate("eq=1")),
                SETLOOM_FIELD(Root, Inner, "inner"),
                SETLOOM_FIELD(Root, Names, "names", .Validate("dive,required")),
            };
            static const RecordDesc desc{"Root", fields};
            return desc;
        }
    };
    // Version 2 breaks eq=1, Level stays 0 and names 0 and 2 are empty, which gives four failures
    // in declaration order, the nested record in its place.
    Root r{.Version = 2, .Inner = {}, .Names = {"", "x", ""}};
    auto st = Validate(r);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(),
              "Key: 'Root.Version' Error:Field validation for 'Version' failed on the 'eq' tag\n"
              "Key: 'Root.Inner.Level' Error:Field validation for 'Level' failed on the 'min' tag\n"
              "Key: 'Root.Names[0]' Error:Field validation for 'Names[0]' failed on the 'required' tag\n"
              "Key: 'Root.Names[2]' Error:Field validation for 'Names[2]' failed on the 'required' tag");

    // A record-level check adds its failures after the fields'.
    r = Root{.Version = 1, .Inner = {.Level = 1}, .Names = {}};
    // Level 1 sits on the limit, and an empty list gives dive nothing to check.
    EXPECT_TRUE(Validate(r).has_value());
    st = Validate(r, {WithCustomCheck([](RecordRef t) {
                      EXPECT_EQ(t.desc->name, "Root");
                      return std::vector<FieldError>{{"Root.Names", "Names", "custom"}};
                  })});
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), "Key: 'Root.Names' Error:Field validation for 'Names' failed on the 'custom' tag");
}

TEST(Validate, MalformedRulesArePanics) {
    Sample s;
    // In turn: an unknown rule, a limit that is not a number, a condition on a field Sample lacks,
    // a condition without a value, and dive on a text.
    for (std::string_view bad : {"bogus", "min=x", "required_if=Missing 1", "required_if=M", "dive,required"}) {
        std::string_view field = bad.starts_with("dive") ? "S" : "N";
        EXPECT_THROW(Check(s, {{field, bad}}), common::Panic) << bad;
    }
}
