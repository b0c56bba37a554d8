// Reading books in tests: XML with the settings content preparation uses, then the
// FB2 reader with a logger that keeps every entry.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fb2/read.h"
#include "support/scratch.h"
#include "utils/log/encoder.h"
#include "xml/read.h"
#include "xml/write.h"

namespace zevo::fb2::testing {

inline std::string Fixture(const std::string& name) {
    std::string data = zevo::testing::ReadFileBytes(std::string(ZEVO_TEST_FIXTURES) + "/fb2/" + name);
    EXPECT_FALSE(data.empty()) << "missing fixture " << name;
    return data;
}

inline const std::vector<std::string>& DefaultBodyNames() {
    static const std::vector<std::string> names = {"notes", "comments", "примечания", "комментарии"};
    return names;
}

inline xml::ReadOptions BookReadOptions() {
    xml::ReadOptions opts;
    auto table = xml::HTMLEntities();
    EXPECT_TRUE(table.has_value());
    opts.entities = table.value_or(nullptr);
    opts.max_depth = XMLMaxDepth;
    return opts;
}

struct Parsed {
    std::shared_ptr<utils::log::MemorySink> sink = std::make_shared<utils::log::MemorySink>();
    common::Result<std::unique_ptr<FictionBook>> book = common::Fail(common::Error("not read"));
    std::string readError;  // set when the XML itself did not read

    const FictionBook& Book() const { return **book; }
    std::vector<std::string> Messages(utils::log::Level level) const {
        std::vector<std::string> out;
        for (const auto& e : sink->Entries())
            if (e.level == level) out.push_back(e.message);
        return out;
    }
};

// Every entry as its log line without the time: level, logger, source position,
// message and fields.
inline std::vector<std::string> LogLines(const utils::log::MemorySink& sink) {
    utils::log::LineFormat format;
    format.time = false;
    format.caller = true;
    std::vector<std::string> out;
    for (const auto& e : sink.Entries()) out.push_back(utils::log::FormatLine(e, format));
    return out;
}

// The outcome as one text: the read or parse error, or the book's dump.
inline std::string Outcome(const Parsed& p) {
    if (!p.book) return "error: " + p.book.error().Message();
    return (*p.book)->String();
}

// Reads text as content preparation does, the sections read ahead while the XML is
// read; tree, when given, receives the element tree left after the reading.
inline Parsed ParseTextStreamed(std::string text, const std::vector<std::string>& names = DefaultBodyNames(),
                                std::string* tree = nullptr) {
    Parsed p;
    utils::log::Logger log({p.sink});
    StreamedParse streamed(log);
    xml::ReadOptions opts = BookReadOptions();
    streamed.Attach(opts);
    auto doc = xml::Read(std::move(text), opts);
    if (!doc) {
        p.readError = doc.error().Message();
        p.book = common::Fail(doc.error());
        return p;
    }
    if (tree != nullptr) *tree = xml::ToString(*doc);
    p.book = ParseBookXML(&*doc, names, log, streamed);
    return p;
}

// Reads text from the whole element tree. The same text read ahead must give the same
// book (or error) and the same log, in the same order: every book a test reads checks it.
inline Parsed ParseText(std::string text, const std::vector<std::string>& names = DefaultBodyNames()) {
    Parsed streamed = ParseTextStreamed(text, names);
    Parsed p;
    auto doc = xml::Read(std::move(text), BookReadOptions());
    if (!doc) {
        p.readError = doc.error().Message();
        p.book = common::Fail(doc.error());
    } else {
        utils::log::Logger log({p.sink});
        p.book = ParseBookXML(&*doc, names, log);
    }
    EXPECT_EQ(Outcome(streamed), Outcome(p)) << "read ahead and from the whole tree";
    EXPECT_EQ(LogLines(*streamed.sink), LogLines(*p.sink)) << "read ahead and from the whole tree";
    return p;
}

// A book whose main body holds the given sections.
inline std::string WithSections(const std::string& sections) {
    return "<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><body>" + sections + "</body></FictionBook>";
}

}  // namespace zevo::fb2::testing
