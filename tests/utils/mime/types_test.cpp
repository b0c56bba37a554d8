/*
 * Tests the lookup of media types by file extension, the reverse lookup, and the parser for media
 * type strings. The first two are checked against fixed lists and then against each other, so an
 * entry added in one direction alone shows up. The parser tests cover the normalized result, the
 * parameters and the exact error messages. ExtensionsByType accepts the same kind of string,
 * parameters included, and fails where the type does not parse.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "utils/mime/mime.h"

namespace zevo::utils::mime {
namespace {

using ::testing::ElementsAre;
using ::testing::Contains;
using ::testing::IsEmpty;

// A type that does not parse is recorded as a failure here, so an empty result that a test expects
// cannot hide an error. The views are used after r is gone, so the text they point to has to live
// outside r.
std::vector<std::string_view> Exts(std::string_view type) {
    auto r = ExtensionsByType(type);
    EXPECT_TRUE(r.has_value()) << type;
    if (!r) return {};
    return {r->begin(), r->end()};
}

// The ".JPG" row shows that case does not matter in the lookup. Text types come back with their
// charset parameter, others without one.
TEST(TypeByExtension, KnownExtensions) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {".jpeg", "image/jpeg"}, {".jpg", "image/jpeg"}, {".JPG", "image/jpeg"}, {".jpe", "image/jpeg"},
        {".png", "image/png"}, {".gif", "image/gif"}, {".webp", "image/webp"}, {".bmp", "image/bmp"},
        {".tif", "image/tiff"}, {".tiff", "image/tiff"}, {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},
        {".ttf", "font/ttf"}, {".otf", "font/otf"}, {".woff", "font/woff"}, {".woff2", "font/woff2"},
        {".eot", "application/vnd.ms-fontobject"}, {".css", "text/css; charset=utf-8"},
        {".html", "text/html; charset=utf-8"}, {".xhtml", "application/xhtml+xml"},
        {".xml", "text/xml; charset=utf-8"}, {".txt", "text/plain; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"}, {".json", "application/json"}, {".pdf", "application/pdf"},
        {".zip", "application/zip"}, {".epub", "application/epub+zip"},
    };
    for (const auto& [ext, type] : cases) EXPECT_EQ(TypeByExtension(ext), type) << ext;
}

// An unknown extension is not an error but an empty view. The leading dot is part of the key, so
// "jpeg" is not found, and a trailing dot is not stripped.
TEST(TypeByExtension, UnknownGivesEmpty) {
    for (std::string_view ext : {"", ".", "jpeg", ".fb2x", ".jpeg.", ".averyveryverylongextension"})
        EXPECT_EQ(TypeByExtension(ext), "") << ext;
}

TEST(ExtensionsByType, ListsExtensionsInAscendingOrder) {
    EXPECT_THAT(Exts("image/jpeg"), ElementsAre(".jpe", ".jpeg", ".jpg"));
    EXPECT_THAT(Exts("text/html; charset=utf-8"), ElementsAre(".htm", ".html"));
    // Outer spaces, case and parameters are dropped before the lookup, so this asks for
    // image/tiff.
    EXPECT_THAT(Exts(" IMAGE/TIFF ; q=1"), ElementsAre(".tif", ".tiff"));
    // Another name of a type finds its extensions too: ".ico" itself maps to image/x-icon, and
    // ".xml" in the next check maps to text/xml.
    EXPECT_THAT(Exts("image/vnd.microsoft.icon"), ElementsAre(".ico"));
    EXPECT_THAT(Exts("application/xml"), ElementsAre(".xml"));
    // A well-formed type without extensions gives an empty list, unlike the malformed ones in the
    // next test, which give an error.
    EXPECT_THAT(Exts("application/x-unknown"), IsEmpty());
}

TEST(ExtensionsByType, TypeThatDoesNotParseIsAnError) {
    for (std::string_view type : {"", "image/", "/png", "image/png/x", "image/png; q"}) {
        EXPECT_FALSE(ExtensionsByType(type).has_value()) << type;
    }
}

// Every extension maps to a type whose own list holds that extension again.
TEST(ExtensionTable, BothDirectionsAgree) {
    for (std::string_view ext : {".avif", ".bmp", ".gif", ".ico", ".jpe", ".jpeg", ".jpg", ".png", ".svg", ".svgz",
                                 ".tif", ".tiff", ".webp", ".ttc", ".otf", ".ttf", ".woff", ".woff2", ".eot",
                                 ".css", ".htm", ".html", ".js", ".mjs", ".txt", ".xml", ".xhtml", ".epub",
                                 ".json", ".pdf", ".eps", ".ps", ".zip", ".gz", ".rar", ".wasm", ".mp3", ".oga",
                                 ".ogg", ".wav", ".mp4", ".webm"}) {
        std::string_view type = TypeByExtension(ext);
        // Stops at the first extension without a type, since an empty type would fail to parse in
        // Exts and only add a second failure.
        ASSERT_FALSE(type.empty()) << ext;
        std::vector<std::string_view> exts = Exts(type);
        EXPECT_THAT(exts, Contains(ext)) << type;
        EXPECT_TRUE(std::is_sorted(exts.begin(), exts.end())) << type;
    }
}

TEST(ParseMediaType, TypeAndParameters) {
    // The type and the parameter names are lowered, while values keep their case. Spaces around
    // "=" and a semicolon at the end are accepted.
    auto mt = ParseMediaType("Text/HTML; Charset=\"UTF-8\";  level = 1 ;");
    ASSERT_TRUE(mt.has_value()) << mt.error().Message();
    EXPECT_EQ(mt->type, "text/html");
    ASSERT_EQ(mt->params.size(), 2u);
    EXPECT_EQ(*mt->Param("charset"), "UTF-8");
    EXPECT_EQ(*mt->Param("level"), "1");
    // Param compares names exactly, and the stored name is "charset", so callers must ask in lower
    // case.
    EXPECT_EQ(mt->Param("Charset"), nullptr);

    struct Case {
        std::string_view text, type, param, value;
    };
    // A bare "text" without a slash is valid. A backslash is dropped before a quote, so x\"y gives
    // x"y, but stays before the letters of a path. Repeating a parameter with the same value is
    // accepted; with another value it is an error, as the Errors test shows.
    const Case cases[] = {
        {"  image/png  ", "image/png", "", ""},
        {"text", "text", "", ""},
        {"a/b; p=\"x\\\"y\"", "a/b", "p", "x\"y"},
        {"a/b; p=\"C:\\dev\\go\"", "a/b", "p", "C:\\dev\\go"},  // needless escapes stay
        {"a/b; p=\"\"", "a/b", "p", ""},
        {"a/b; p=1; p=1", "a/b", "p", "1"},
    };
    for (const Case& c : cases) {
        auto got = ParseMediaType(c.text);
        ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Message();
        EXPECT_EQ(got->type, c.type) << c.text;
        // An empty param marks a case that expects no parameters at all; a parameter with an empty
        // value still carries its name here.
        if (!c.param.empty()) {
            ASSERT_NE(got->Param(c.param), nullptr) << c.text;
            EXPECT_EQ(*got->Param(c.param), c.value) << c.text;
        } else {
            EXPECT_TRUE(got->params.empty()) << c.text;
        }
    }
}

TEST(ParseMediaType, Errors) {
    // The message depends on where parsing stops: nothing before the slash, no slash after the
    // first word, nothing after the slash, or extra text after the subtype. A parameter fails when
    // it lacks a value, when its quote is not closed, or when a line break is inside the quotes.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "mime: no media type"},
        {"; charset=utf-8", "mime: no media type"},
        {"/plain", "mime: no media type"},
        {"text plain", "mime: expected slash after first token"},
        {"text/", "mime: expected token after slash"},
        {"text/plain/x", "mime: unexpected content after media subtype"},
        {"image/svg xml", "mime: unexpected content after media subtype"},
        {"text/plain; charset", "mime: invalid media parameter"},
        {"text/plain; charset=", "mime: invalid media parameter"},
        {"text/plain; q=\"open", "mime: invalid media parameter"},
        {"text/plain; q=\"line\nbreak\"", "mime: invalid media parameter"},
        {"text/plain; p=1; p=2", "mime: duplicate parameter name"},
    };
    for (const auto& [text, message] : cases) {
        auto got = ParseMediaType(text);
        ASSERT_FALSE(got.has_value()) << text;
        EXPECT_EQ(got.error().Message(), message) << text;
    }
}

}  // namespace
}  // namespace zevo::utils::mime
