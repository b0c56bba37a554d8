// Small books for the pass tests: read with the real XML and FB2 readers, and a
// logger whose entries the test inspects (the reader's own entries are dropped).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../fb2/testing.h"
#include "fb2/model.h"
#include "utils/log/log.h"

namespace zevo::content::testing {

struct Book {
    std::unique_ptr<fb2::FictionBook> book;
    std::shared_ptr<utils::log::MemorySink> sink;
    utils::log::Logger log;

    fb2::FictionBook& operator*() { return *book; }
    fb2::FictionBook* operator->() { return book.get(); }

    // Messages logged at a level, in order.
    std::vector<std::string> Messages(utils::log::Level level) const {
        std::vector<std::string> out;
        for (const auto& e : sink->Entries())
            if (e.level == level) out.push_back(e.message);
        return out;
    }
};

inline Book Read(const std::string& xml) {
    auto p = fb2::testing::ParseText(xml);
    EXPECT_TRUE(p.book) << (p.book ? "" : p.book.error().Message());
    Book b{p.book ? std::move(*p.book) : std::make_unique<fb2::FictionBook>(), p.sink, utils::log::Logger({p.sink})};
    b.sink->Clear();
    return b;
}

// A book of bodies (and binaries) with an empty description.
inline Book ReadBodies(const std::string& bodies, const std::string& description = "") {
    return Read("<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><description>" + description +
                "</description>" + bodies + "</FictionBook>");
}

// The plain text of a paragraph's segments, links included, with each segment's
// kind: "text:see [broken link: #x]|sup:1".
inline std::string Segments(const fb2::List<fb2::InlineSegment>& segs) {
    std::string out;
    for (const fb2::InlineSegment& s : segs) {
        if (!out.empty()) out += '|';
        out += s.Kind + ":" + s.Text;
        if (!s.Children.empty()) out += "(" + Segments(s.Children) + ")";
    }
    return out;
}

}  // namespace zevo::content::testing
