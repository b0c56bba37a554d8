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
#include "xml/read.h"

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

inline Parsed ParseText(std::string text, const std::vector<std::string>& names = DefaultBodyNames()) {
    Parsed p;
    auto doc = xml::Read(std::move(text), BookReadOptions());
    if (!doc) {
        p.readError = doc.error().Message();
        p.book = common::Fail(doc.error());
        return p;
    }
    utils::log::Logger log({p.sink});
    p.book = ParseBookXML(&*doc, names, log);
    return p;
}

// A book whose main body holds the given sections.
inline std::string WithSections(const std::string& sections) {
    return "<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><body>" + sections + "</body></FictionBook>";
}

}  // namespace zevo::fb2::testing
