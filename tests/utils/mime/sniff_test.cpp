/*
 * Feeds byte strings to Sniff and compares the media type it returns with the expected one. A
 * table of named cases drives a single parameterized test, so covering a new signature takes just
 * one more row. Data that matches no signature comes back as kText or, if it holds bytes that text
 * does not have, as kBinary. A separate test fixes how many leading bytes take part in the
 * decision.
 */
#include <gtest/gtest.h>

#include <string>

#include "utils/mime/mime.h"

namespace zevo::utils::mime {
namespace {

using namespace std::string_literals;

// The name becomes the suffix of the GoogleTest case, so it has to be unique and made of letters,
// digits and underscores. The data is a std::string because many signatures contain NUL bytes. The
// expected type is a view, so it must point at text that outlives the test, as the literals and
// constants here do.
struct SniffCase {
    const char* name;
    std::string data;
    std::string_view want;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SniffCase. Failures then show the case name in place of raw bytes.
void PrintTo(const SniffCase& c, std::ostream* os) { *os << c.name; }

class SniffTest : public ::testing::TestWithParam<SniffCase> {};

TEST_P(SniffTest, DetectsType) { EXPECT_EQ(Sniff(GetParam().data), GetParam().want); }

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kXml = "text/xml; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kBinary = "application/octet-stream";

// "LP" lands at offsets 34 and 35, and the 20 NULs bring the header to 56 bytes.
const std::string kEotHeader = std::string(34, '\x01') + "LP" + std::string(20, '\0');

// Data with NUL bytes needs the s suffix: without it "\x00\x00\x01..." would convert as a C string
// and end up empty. Some literals are split, as in "\x00" "asm", because a hex escape swallows any
// hex digits that follow it. In "mp4" the leading size 0x18 is 24, exactly the length of the data.
// In "mp4_brand_only_in_version" the brand is at bytes 12 to 15, the version field, and does not
// count. In "mp4_box_beyond_data" the size 0x300 claims 768 bytes where 16 exist.
INSTANTIATE_TEST_SUITE_P(
    Signatures, SniffTest,
    ::testing::Values(
        // Markup: tags in any case after white space, ended by a space or ">".
        SniffCase{"doctype", "<!DOCTYPE html>\n<html>", kHtml},
        SniffCase{"html_mixed_case_after_ws", " \t\r\n<HtMl lang=en>", kHtml},
        SniffCase{"paragraph", "<p>text</p>", kHtml},
        SniffCase{"comment", "<!-- note -->", kHtml},
        SniffCase{"tag_without_terminator", "<htmlx>", kText},
        SniffCase{"tag_at_end_of_data", "<html", kText},
        SniffCase{"unknown_tag", "<section>", kText},
        SniffCase{"xml_declaration", "<?xml version=\"1.0\"?><FictionBook/>", kXml},
        SniffCase{"xml_after_ws", "\n  <?xml version=\"1.0\"?>", kXml},
        SniffCase{"xml_is_case_sensitive", "<?XML version=\"1.0\"?>", kText},
        SniffCase{"svg_with_declaration", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>", kXml},
        SniffCase{"svg_without_declaration", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\"/>", kText},
        SniffCase{"pdf", "%PDF-1.7\n", "application/pdf"},
        SniffCase{"pdf_not_after_ws", " %PDF-1.7", kText},
        SniffCase{"postscript", "%!PS-Adobe-3.0\n", "application/postscript"},
        // Byte-order marks need four bytes.
        SniffCase{"utf16be_bom", "\xFE\xFF\x04\x1F"s, "text/plain; charset=utf-16be"},
        SniffCase{"utf16le_bom", "\xFF\xFE\x1F\x04"s, "text/plain; charset=utf-16le"},
        SniffCase{"utf8_bom", "\xEF\xBB\xBFhi"s, kText},
        SniffCase{"utf16_bom_alone", "\xFF\xFE"s, kText},
        // Images.
        SniffCase{"icon", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
        SniffCase{"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
        SniffCase{"bmp", "BM\x36\x00\x00\x00"s, "image/bmp"},
        SniffCase{"gif87", "GIF87a\x01\x00"s, "image/gif"},
        SniffCase{"gif89", "GIF89a\x01\x00"s, "image/gif"},
        SniffCase{"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
        SniffCase{"riff_other", "RIFF\x24\x00\x00\x00WEBQVP8 "s, kBinary},
        SniffCase{"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
        SniffCase{"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
        // Audio and video.
        SniffCase{"au", ".snd\x00\x00\x00\x18"s, "audio/basic"},
        SniffCase{"aiff", "FORM\x00\x00\x10\x00" "AIFFCOMM"s, "audio/aiff"},
        SniffCase{"mp3", "ID3\x04\x00"s, "audio/mpeg"},
        SniffCase{"ogg", "OggS\x00\x02"s, "application/ogg"},
        SniffCase{"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
        SniffCase{"avi", "RIFF\x10\x00\x00\x00" "AVI LIST"s, "video/avi"},
        SniffCase{"wave", "RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
        SniffCase{"mp4", "\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00mp41isom"s, "video/mp4"},
        SniffCase{"mp4_brand_only_in_version", "\x00\x00\x00\x10" "ftypqt  mp4 "s, kBinary},
        SniffCase{"mp4_box_beyond_data", "\x00\x00\x03\x00" "ftypmp42\x00\x00\x00\x00"s, kBinary},
        SniffCase{"webm", "\x1A\x45\xDF\xA3\x9F"s, "video/webm"},
        // Fonts; the EOT header is tested before the TrueType one.
        SniffCase{"eot", kEotHeader, "application/vnd.ms-fontobject"},
        SniffCase{"ttf", "\x00\x01\x00\x00\x00\x0F"s, "font/ttf"},
        SniffCase{"otf", "OTTO\x00\x0A"s, "font/otf"},
        SniffCase{"ttc", "ttcf\x00\x01"s, "font/collection"},
        SniffCase{"woff", "wOFF\x00\x01\x00\x00"s, "font/woff"},
        SniffCase{"woff2", "wOF2\x00\x01\x00\x00"s, "font/woff2"},
        // Archives.
        SniffCase{"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
        SniffCase{"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
        SniffCase{"rar4", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
        SniffCase{"rar5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
        SniffCase{"wasm", "\x00" "asm\x01\x00\x00\x00"s, "application/wasm"},
        // Text and anything else.
        SniffCase{"plain_text", "Hello, world.\n\x1B[0m\x0C", kText},
        SniffCase{"empty", "", kText},
        SniffCase{"utf8_text", "Привет", kText},
        SniffCase{"binary_junk", "\x01\x02\x03\xFE\xFD"s, kBinary},
        SniffCase{"nul_in_text", "abc\x00" "def"s, kBinary}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sniff, LooksAtTheFirst512BytesOnly) {
    // The NUL is at offset 512, just outside the window, so it goes unseen; in the next check it
    // is at offset 511, the last byte looked at, and turns the result into binary.
    EXPECT_EQ(Sniff(std::string(512, 'a') + '\0'), kText);
    EXPECT_EQ(Sniff(std::string(511, 'a') + '\0'), kBinary);
    // White space beyond the window cannot lead to a tag.
    EXPECT_EQ(Sniff(std::string(600, ' ') + "<html>"), kText);
}

}  // namespace
}  // namespace zevo::utils::mime
