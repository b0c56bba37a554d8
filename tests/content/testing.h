// Test helpers for the content passes: small books read with the real XML and FB2
// readers with a logger whose entries the test inspects (the reader's own entries are
// dropped), books from text, and a run environment with the built-in configuration in
// which Prepare can be called.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fb2/testing.h"
#include "config/config.h"
#include "content/prepare.h"
#include "fb2/model.h"
#include "fb2/read.h"
#include "state/local_env.h"
#include "support/builtin_config.h"
#include "utils/log/log.h"
#include "xml/read.h"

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


// A book text with the xlink prefix "l" bound: description, bodies and binaries.
inline std::string BookText(const std::string& description, const std::string& bodies,
                            const std::string& binaries = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
           "xmlns:l=\"http://www.w3.org/1999/xlink\"><description>" +
           description + "</description>" + bodies + binaries + "</FictionBook>";
}

// A description with a title, a language and a valid document id.
inline std::string Description(const std::string& titleInfoExtra = "",
                               const std::string& id = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b") {
    return "<title-info><book-title>Test</book-title><lang>en</lang>" + titleInfoExtra +
           "</title-info><document-info><id>" + id + "</id></document-info>";
}

// The model of a book text (XML read as Prepare reads it); fails the test on errors.
inline std::unique_ptr<fb2::FictionBook> ParseBook(const std::string& text) {
    xml::ReadOptions opts;
    opts.entities = *xml::HTMLEntities();
    opts.max_depth = fb2::XMLMaxDepth;
    auto doc = xml::Read(text, opts);
    EXPECT_TRUE(doc) << doc.error().Message();
    if (!doc) return nullptr;
    static const std::vector<std::string> notes = {"notes"};
    auto book = fb2::ParseBookXML(&*doc, notes, {});
    EXPECT_TRUE(book) << book.error().Message();
    return book ? std::move(*book) : nullptr;
}

using zevo::testing::BuiltinConfig;

// A run environment with the built-in configuration, the built-in cover and
// vignettes, a context carrying it, and a logger that keeps every entry.
class PrepareEnv {
public:
    PrepareEnv() : env_(state::LocalEnv::New()), sink_(std::make_shared<utils::log::MemorySink>()), log_({sink_}) {
        env_->Cfg = BuiltinConfig();
        env_->DefaultCover = std::string(state::DefaultCoverSVG());
        ctx_ = state::ContextWithEnv(common::Context{}, env_.get());
    }

    state::LocalEnv& Env() { return *env_; }
    config::DocumentConfig& Doc() { return env_->Cfg.Document; }
    const common::Context& Ctx() const { return ctx_; }
    const utils::log::Logger& Log() const { return log_; }
    utils::log::MemorySink& Sink() { return *sink_; }

    // Prepares text; the work directory of a successful run is removed when the
    // environment goes (as the driver does after the book).
    common::Result<std::unique_ptr<Content>> Run(std::string text, common::OutputFmt format = common::OutputFmtEpub2,
                                                 bool bomDecoded = false, std::string bookDir = "") {
        BookInput in;
        in.Data = std::move(text);
        in.BOMDecoded = bomDecoded;
        in.BookDir = std::move(bookDir);
        in.SrcName = "book.fb2";
        auto got = Prepare(ctx_, std::move(in), format, log_);
        if (got && *got) dirs_.push_back((*got)->WorkDir);
        return got;
    }

    ~PrepareEnv() {
        for (const auto& d : dirs_) {
            std::error_code ec;
            std::filesystem::remove_all(d, ec);
        }
    }

private:
    std::unique_ptr<state::LocalEnv> env_;
    std::shared_ptr<utils::log::MemorySink> sink_;
    utils::log::Logger log_;
    common::Context ctx_;
    std::vector<std::string> dirs_;
};

}  // namespace zevo::content::testing
