// Every book of the shared corpus reads (or fails with the error its defect calls
// for), and the dump and text queries run over every book read.
#include <filesystem>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include "common/utf8.h"
#include "fb2/testing.h"

using namespace zevo;
using namespace zevo::fb2;

namespace {

const std::string kCorpus = std::string(ZEVO_SOURCE_DIR) + "/../shared/corpus/public";

// Converts bytes of a charset to UTF-8 with ICU (test-only decoding).
common::Result<std::string> ToUTF8(std::string_view label, std::string_view bytes) {
    UErrorCode st = U_ZERO_ERROR;
    std::string label_z(label);
    std::string out(bytes.size() * 3 + 16, '\0');
    int32_t n = ucnv_convert("UTF-8", label_z.c_str(), out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                             static_cast<int32_t>(bytes.size()), &st);
    if (U_FAILURE(st)) return common::Failf("unsupported charset: {}", label);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// What the driver hands over: a byte-order mark decoded away.
std::string DecodeBOM(std::string data) {
    if (data.starts_with("\xFF\xFE")) return *ToUTF8("UTF-16LE", std::string_view(data).substr(2));
    if (data.starts_with("\xFE\xFF")) return *ToUTF8("UTF-16BE", std::string_view(data).substr(2));
    if (data.starts_with("\xEF\xBB\xBF")) return data.substr(3);
    return data;
}

// A small stand-in for the real charset hook: text that is already UTF-8 (non-ASCII
// within its first 2048 bytes) stays as it is, anything else is converted.
common::Result<std::string> CharsetHook(std::string_view label, std::string_view input) {
    std::string_view window = input.substr(0, 2048);
    while (!window.empty() && !common::utf8::Valid(window) && window.size() > input.substr(0, 2048).size() - 4)
        window.remove_suffix(1);
    bool non_ascii = false;
    for (char c : window) non_ascii = non_ascii || static_cast<unsigned char>(c) >= 0x80;
    if (non_ascii && common::utf8::Valid(window)) return std::string(input);
    return ToUTF8(label, input);
}

// Books whose markup is broken, and the start of the error they give.
const std::map<std::string, std::string> kBroken = {
    {"fb2document-test-invalid.fb2", "XML syntax error on line 245, column 13: element <strong> closed by </emphasis>"},
};

void Exercise(const FictionBook& b) {
    std::size_t n = b.String().size();
    EXPECT_GT(n, 0u);
    for (const Body& body : b.Bodies) {
        body.AsTitleText("");
        for (const Section& s : body.Sections) {
            s.AsTitleText("");
            s.AsPlainText();
            CountFootnoteVisibleElements(&s);
        }
    }
}

}  // namespace

TEST(Corpus, EveryBookReads) {
    if (!std::filesystem::is_directory(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    int books = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
        if (entry.path().extension() != ".fb2") continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ++books;
        xml::ReadOptions opts = fb2::testing::BookReadOptions();
        opts.charset = CharsetHook;
        auto doc = xml::Read(DecodeBOM(zevo::testing::ReadFileBytes(entry.path().string())), opts);
        auto broken = kBroken.find(name);
        if (broken != kBroken.end()) {
            ASSERT_FALSE(doc.has_value());
            EXPECT_THAT(doc.error().Message(), ::testing::StartsWith(broken->second));
            continue;
        }
        ASSERT_TRUE(doc.has_value()) << doc.error().Message();
        auto sink = std::make_shared<utils::log::MemorySink>();
        auto book = ParseBookXML(&*doc, fb2::testing::DefaultBodyNames(), utils::log::Logger({sink}));
        ASSERT_TRUE(book.has_value()) << book.error().Message();
        EXPECT_FALSE((*book)->Bodies.empty());
        Exercise(**book);

        // Read with the sections read ahead, as content preparation reads it: the same
        // book and the same log.
        auto aheadSink = std::make_shared<utils::log::MemorySink>();
        utils::log::Logger aheadLog({aheadSink});
        StreamedParse streamed(aheadLog);
        streamed.Attach(opts);
        auto aheadDoc = xml::Read(DecodeBOM(zevo::testing::ReadFileBytes(entry.path().string())), opts);
        ASSERT_TRUE(aheadDoc.has_value()) << aheadDoc.error().Message();
        auto ahead = ParseBookXML(&*aheadDoc, fb2::testing::DefaultBodyNames(), aheadLog, streamed);
        ASSERT_TRUE(ahead.has_value()) << ahead.error().Message();
        EXPECT_EQ((*ahead)->String(), (*book)->String());
        EXPECT_EQ(fb2::testing::LogLines(*aheadSink), fb2::testing::LogLines(*sink));
    }
    EXPECT_GE(books, 30);
}
