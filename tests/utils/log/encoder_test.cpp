/*
 * Pins down the exact text that FormatLine makes of an Entry, and the output of the helpers for
 * levels, JSON strings and source paths. A line holds time, level, logger name, source position,
 * message and a JSON object of fields, separated by tabs; an element that is switched off or empty
 * disappears together with its tab. The fixture fixes the time zone and the time of the entries,
 * so that whole lines can be compared as plain strings.
 */
#include "utils/log/encoder.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

using namespace zevo::utils::log;
using zevo::common::Error;

namespace {

class LineFormatTest : public ::testing::Test {
protected:
    // Without tzset the C library might go on using the zone it read earlier. In UTC the times end
    // in "Z" on any machine.
    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        unsetenv("TZ");
        tzset();
    }

    // 2026-12-17T01:47:14.123Z
    static Clock::time_point At() {
        // from_time_t takes whole seconds only, so the milliseconds are added separately; they
        // come out as ".123".
        return Clock::from_time_t(1797472034) + std::chrono::milliseconds(123);
    }

    // The default for where is evaluated at the call, so an entry made without it carries the
    // position of the line that called Make.
    static Entry Make(Level l, std::string logger, std::string msg, std::vector<Field> fields,
                      std::source_location where = std::source_location::current()) {
        Entry e;
        e.level = l;
        e.time = At();
        e.logger = std::move(logger);
        e.message = std::move(msg);
        e.fields = std::move(fields);
        e.where = where;
        return e;
    }
};

TEST_F(LineFormatTest, ElementsPerOutput) {
    // Used for both the entry and the expected text, so the test keeps working when lines above it
    // are added or removed.
    const auto where = std::source_location::current();
    Entry e = Make(Level::Info, "zevo.convert", "Conversion completed", {String("to", "a.epub")}, where);
    const std::string pos = "log/encoder_test.cpp:" + std::to_string(where.line());
    struct Case {
        const char* name;
        LineFormat fmt;
        std::string want;
    } cases[] = {
        {"plain console", {.time = true, .color = false, .caller = false, .plain_errors = false},
         "2026-12-17T01:47:14.123Z\tINFO\tzevo.convert\tConversion completed\t{\"to\": \"a.epub\"}\n"},
        {"terminal", {.time = false, .color = true, .caller = false, .plain_errors = false},
         "\x1b[34mINFO\x1b[0m\tzevo.convert\tConversion completed\t{\"to\": \"a.epub\"}\n"},
        {"file", {.time = true, .color = false, .caller = true, .plain_errors = false},
         "2026-12-17T01:47:14.123Z\tINFO\tzevo.convert\t" + pos + "\tConversion completed\t{\"to\": \"a.epub\"}\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatLine(e, c.fmt), c.want) << c.name;
}

// Neither the empty name nor the empty field list leaves a trace: no doubled tab and no "{}". The
// default format used here shows the time but no colour and no source position.
TEST_F(LineFormatTest, UnnamedEntryWithoutFieldsHasNoEmptyElements) {
    Entry e = Make(Level::Warn, "", "Log file was redirected to new location", {});
    EXPECT_EQ(FormatLine(e, {}), "2026-12-17T01:47:14.123Z\tWARN\tLog file was redirected to new location\n");
}

TEST_F(LineFormatTest, MessageAndNameCarryNoControls) {
    // Text from a book can reach a message (a stray diagnostic) or a name: it cannot end
    // the line, add an element, colour the terminal or reorder what follows.
    Entry e = Make(Level::Info, "zevo.\x1b[2J", "Line\nnext\tcol \xc2\x9b" "31m \xe2\x80\xae" "gpj.exe back\\slash", {});
    // The input literal is split after \x9b because a hex escape takes in all hex digits that
    // follow, here the "31" of "31m". The backslash in "back\slash" stays single: messages and
    // names get their controls escaped but are not JSON strings.
    EXPECT_EQ(FormatLine(e, {.time = false}),
              "INFO\tzevo.\\u001b[2J\tLine\\nnext\\tcol \\u009b31m \\u202egpj.exe back\\slash\n");
}

// The reset code comes right after the level, so the rest of the line keeps the terminal's own
// colour. Blue for INFO is covered by the "terminal" case above.
TEST_F(LineFormatTest, LevelColours) {
    EXPECT_EQ(LevelText(Level::Debug, true), "\x1b[35mDEBUG\x1b[0m");
    EXPECT_EQ(LevelText(Level::Warn, true), "\x1b[33mWARN\x1b[0m");
    EXPECT_EQ(LevelText(Level::Error, true), "\x1b[31mERROR\x1b[0m");
    EXPECT_EQ(LevelText(Level::Fatal, true), "\x1b[31mFATAL\x1b[0m");
    EXPECT_EQ(LevelText(Level::DPanic, false), "DPANIC");
}

TEST_F(LineFormatTest, FieldValuesAsJSON) {
    // NamedErr adds the causes of a joined error under its own key plus "Causes", here
    // "batchCauses"; the single error under "error" gets no such list.
    Error joined = Error::Join({Error("first failed"), Error("second failed")});
    Entry e = Make(Level::Error, "zevo", "Done",
                   {Int("n", -3), Uint("u", 7), Float("f", 0.25), Float("nan", std::nan("")), Bool("b", true),
                    Duration("elapsed", std::chrono::milliseconds(1500)), Time("at", At()),
                    Strings("args", {"zevo", "a\"b"}), Err(Error("unable to parse FB2: bad")),
                    NamedErr("batch", joined)});
    std::string line = FormatLine(e, {.time = false, .color = false, .caller = false, .plain_errors = false});
    // NaN becomes the string "NaN", as JSON has no number for it, and the duration of 1500 ms is
    // written as "1.5s".
    EXPECT_EQ(line,
              "ERROR\tzevo\tDone\t{\"n\": -3, \"u\": 7, \"f\": 0.25, \"nan\": \"NaN\", \"b\": true, "
              "\"elapsed\": \"1.5s\", \"at\": \"2026-12-17T01:47:14.123Z\", \"args\": [\"zevo\", \"a\\\"b\"], "
              "\"error\": \"unable to parse FB2: bad\", \"batch\": \"first failed\\nsecond failed\", "
              "\"batchCauses\": [{\"error\": \"first failed\"}, {\"error\": \"second failed\"}]}\n");

    // Standard error keeps the message only.
    std::string plain = FormatLine(e, {.time = false, .color = false, .caller = false, .plain_errors = true});
    EXPECT_EQ(plain.find("Causes"), std::string::npos);
    // The closing brace directly after the text shows that nothing follows the joined error.
    EXPECT_NE(plain.find("\"batch\": \"first failed\\nsecond failed\"}"), std::string::npos);
}

// The text flattens all levels into "a\nb\nc", while the causes keep the tree: the first has a
// list of its own for "a" and "b", and the leaf "c" has none.
TEST_F(LineFormatTest, NestedGroupsListTheirOwnCauses) {
    Error inner = Error::Join({Error("a"), Error("b")});
    Error outer = Error::Join({inner, Error("c")});
    Entry e = Make(Level::Info, "", "m", {Err(outer)});
    EXPECT_EQ(FormatLine(e, {.time = false}),
              "INFO\tm\t{\"error\": \"a\\nb\\nc\", \"errorCauses\": [{\"error\": \"a\\nb\", \"errorCauses\": "
              "[{\"error\": \"a\"}, {\"error\": \"b\"}]}, {\"error\": \"c\"}]}\n");
}

TEST(JSONString, Escapes) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\s", "\"q\\\"b\\\\s\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {"кириллица €", "\"кириллица €\""},
        {"bad\xff" "end", "\"bad\\ufffdend\""},
        {"cut\xe2\x82", "\"cut\\ufffd\\ufffd\""},
        // DEL, C1 controls and direction overrides never reach a terminal raw.
        {"del\x7f", "\"del\\u007f\""},
        {"c1\xc2\x80\xc2\x9b[31m\xc2\x9f", "\"c1\\u0080\\u009b[31m\\u009f\""},
        {"\xe2\x80\xaa\xe2\x80\xaetxt.exe\xe2\x81\xa6\xe2\x81\xa9", "\"\\u202a\\u202etxt.exe\\u2066\\u2069\""},
        {"\xc2\xa0\xe2\x80\xa9\xe2\x80\xaf", "\"\xc2\xa0\xe2\x80\xa9\xe2\x80\xaf\""},  // neighbours kept
    };
    for (const auto& c : cases) {
        // AppendJSONString adds to what the string already holds, so each case starts with an
        // empty one.
        std::string out;
        AppendJSONString(out, c.in);
        EXPECT_EQ(out, c.want) << c.in;
    }
}

// A path with fewer than two slashes comes back whole, which is why "/driver.cpp" keeps its
// leading slash.
TEST(SourcePath, LastFolderAndFile) {
    EXPECT_EQ(ShortSourcePath("/work/src/convert/driver.cpp"), "convert/driver.cpp");
    EXPECT_EQ(ShortSourcePath("driver.cpp"), "driver.cpp");
    EXPECT_EQ(ShortSourcePath("/driver.cpp"), "/driver.cpp");
}

}  // namespace
