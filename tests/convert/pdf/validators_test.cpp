// Files the writer makes, read by tools no one here wrote: qpdf checks the structure,
// poppler's pdfinfo reads the page size, version and metadata. Skips where a tool is
// missing.
#include <expat.h>

#include <string>

#include <gtest/gtest.h>

#include "convert/pdf/document.h"
#include "convert/pdf/generate.h"
#include "convert/pdf/metadata.h"
#include "convert/pdf/testing.h"
#include "fb2/testing.h"
#include "support/builtin_config.h"
#include "support/scratch.h"

namespace zevo::convert::pdf {
namespace {

using namespace model;
using pdf::testing::HaveTool;
using pdf::testing::RunTool;

// PDF files are made here in two ways and then judged by outside tools. One test passes a
// hand-filled specification and fixed pages to buildPDFDocument; the others parse a small FB2 text
// and run the whole of Generate. The files go to a scratch directory, where qpdf checks the
// structure and pdfinfo prints what a reader sees, and some checks search the raw bytes of the
// PDF. Each test asks for both tools first and skips itself when one is missing.
bool HaveTools() { return HaveTool("qpdf") && HaveTool("pdfinfo"); }

// Hand-built pages: backgrounds, borders and strokes in colour, on two pages.
pdfWriterSteps DrawnPages() {
    pdfWriterSteps s = defaultPDFWriterSteps();
    // Only the layout step is replaced, and the remaining steps stay the default ones. The
    // replacement ignores the specification and returns the same two pages on every call, which
    // the comparison of two builds relies on.
    s.layoutPDFPages = [](const pdfDocumentSpec&) -> common::Result<pdfPageLayoutResult> {
        pdfPageLayoutResult r;
        r.Pages.resize(2);
        r.Pages[0].Backgrounds = {{24, 300, 255.36, 40, {0.9, 0.9, 1}}};
        r.Pages[0].Borders = {{24, 300, 255.36, 40, 0.45, {0, 0, 0}}};
        r.Pages[0].Strokes = {{24, 200, 279.36, 200, 0.5, {1, 0, 0}}};
        r.Pages[1].Borders = {{50, 50, 100, 100, 2, {0, 0.5, 0}}};
        return r;
    };
    return s;
}

pdfDocumentSpec HandBuilt() {
    pdfDocumentSpec d;
    d.PageWidth = 303.36;
    d.PageHeight = 403.2;
    d.PageFrameWidth = 0.24;
    // The Cyrillic letters and the ampersand have to survive two encodings: the document
    // information, where pdfinfo must show them unchanged, and the XML metadata, where the
    // ampersand must be escaped.
    d.Title = "Война & мир";
    d.Author = "Лев Толстой, A. N. Other";
    d.Subject = "Subject <b>";
    d.Keywords = "war; peace";
    // The metadata is built from the fields above, so this has to come after they are set.
    d.XMP = pdfXMPMetadata(nullptr, nullptr, d.Title, d.Subject, d.Keywords, {});
    return d;
}

// The value pdfinfo prints for field, or "".
std::string Field(const std::string& info, const std::string& field) {
    for (const std::string& line : zevo::testing::Lines(info)) {
        // The colon is part of the match, so a field is found only by its full name. For "Pages"
        // the search for the value starts at position 6, just past the colon, and skips the spaces
        // that pdfinfo uses to line up its columns.
        if (!line.starts_with(field + ":")) continue;
        const std::size_t value = line.find_first_not_of(' ', field.size() + 1);
        return value == std::string::npos ? "" : line.substr(value);
    }
    return "";
}

bool WellFormedXML(const std::string& text) {
    // A parser that handles namespaces also rejects a prefix that was never declared, which a
    // plain one would let through.
    XML_Parser p = XML_ParserCreateNS(nullptr, '|');
    // The last argument marks this as the final piece of input, so a document that breaks off
    // early is an error.
    const bool ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

void ExpectValid(const std::string& path) {
    const auto check = RunTool("qpdf --check '" + path + "'");
    EXPECT_EQ(check.status, 0) << check.output;
    // RunTool joins standard error to the output, so a warning is found whichever stream qpdf
    // writes it to.
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
}

TEST(Validators, HandBuiltDocument) {
    if (!HaveTools()) GTEST_SKIP() << "qpdf or pdfinfo (poppler-utils) is not installed";
    zevo::testing::ScratchDir dir;
    // The two builds share no objects, since the specification and the steps are made anew for
    // each. Anything that varies from run to run, such as a clock time or a random identifier,
    // would make the bytes differ.
    auto first = buildPDFDocument(HandBuilt(), DrawnPages());
    auto second = buildPDFDocument(HandBuilt(), DrawnPages());
    ASSERT_TRUE(first.has_value()) << first.error().Message();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*first, *second) << "two builds of one document are byte-identical";
    const std::string path = dir / "hand.pdf";
    zevo::testing::WriteFileBytes(path, *first);

    ExpectValid(path);
    const auto info = RunTool("pdfinfo '" + path + "'");
    ASSERT_EQ(info.status, 0) << info.output;
    EXPECT_EQ(Field(info.output, "Page size"), "303.36 x 403.2 pts");
    EXPECT_EQ(Field(info.output, "PDF version"), "1.4");
    EXPECT_EQ(Field(info.output, "Pages"), "2");
    EXPECT_EQ(Field(info.output, "Title"), "Война & мир");
    EXPECT_EQ(Field(info.output, "Author"), "Лев Толстой, A. N. Other");
    EXPECT_EQ(Field(info.output, "Subject"), "Subject <b>");
    EXPECT_EQ(Field(info.output, "Keywords"), "war; peace");
    EXPECT_EQ(Field(info.output, "Creator"), "zevo");
    EXPECT_EQ(Field(info.output, "Producer"), "zevo");
    const auto meta = RunTool("pdfinfo -meta '" + path + "'");
    ASSERT_EQ(meta.status, 0);
    EXPECT_TRUE(WellFormedXML(meta.output)) << meta.output;
    EXPECT_NE(meta.output.find("Война &amp; мир"), std::string::npos);

    // A classic cross-reference table, no object streams, a trailer of three keys.
    const std::string& pdf = *first;
    // With no object streams the objects stay in the file as plain text, which is what searching
    // the raw bytes depends on.
    EXPECT_EQ(pdf.find("/ObjStm"), std::string::npos);
    EXPECT_EQ(pdf.find("/XRefStm"), std::string::npos);
    const std::size_t trailer = pdf.find("\ntrailer\n");
    ASSERT_NE(trailer, std::string::npos);
    // The 9 is the length of "\ntrailer\n", so the text compared is the single line after it. By
    // the PDF standard Size is one more than the highest object number, so 9 means objects 1 to 8,
    // and a change in the number of objects changes this line.
    EXPECT_EQ(pdf.substr(trailer + 9, pdf.find('\n', trailer + 9) - trailer - 9),
              "<< /Info 5 0 R /Root 1 0 R /Size 9 >>");
}

TEST(Validators, GenerateWritesABookAsAValidFile) {
    if (!HaveTools()) GTEST_SKIP() << "qpdf or pdfinfo (poppler-utils) is not installed";
    auto parsed = fb2::testing::ParseText(
        "<FictionBook><description><title-info><author><first-name>Ann</first-name><last-name>Lee</last-name>"
        "</author><book-title>Small</book-title><lang>en</lang></title-info>"
        "<document-info><id>0f6c1e0a-7f4e-4f6a-9d2c-3b8e5a1d2c4b</id></document-info></description>"
        "<body><section><p>One.</p></section></body></FictionBook>");
    ASSERT_TRUE(parsed.book.has_value());
    content::Content c;
    c.Book = std::move(*parsed.book);
    c.SrcName = "small.fb2";
    c.OutputFormat = common::OutputFmtPdf;
    const config::DocumentConfig cfg = zevo::testing::BuiltinConfig().Document;
    zevo::testing::ScratchDir dir;
    const std::string a = dir / "a.pdf";
    const std::string b = dir / "b.pdf";
    ASSERT_TRUE(Generate({}, c, a, "", cfg, {}));
    ASSERT_TRUE(Generate({}, c, b, "", cfg, {}));
    // cmp exits with 0 only when the files are the same byte for byte, so the whole path through
    // Generate has to be repeatable too.
    EXPECT_EQ(RunTool("cmp '" + a + "' '" + b + "'").status, 0);
    ExpectValid(a);
    const auto info = RunTool("pdfinfo '" + a + "'");
    EXPECT_EQ(Field(info.output, "Title"), "Small");
    EXPECT_EQ(Field(info.output, "Author"), "Lee Ann");  // the built-in creator-name template
    EXPECT_EQ(Field(info.output, "Page size"), "303.36 x 403.2 pts");
}

TEST(Validators, LinksOutlineAndDestinationsResolve) {
    if (!HaveTools()) GTEST_SKIP() << "qpdf or pdfinfo (poppler-utils) is not installed";
    // One link points forward to a later section, one points back and one leads out to the web.
    // The nested section checks that inner sections get a destination and an outline entry as
    // well.
    auto parsed = fb2::testing::ParseText(
        "<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info><book-title>Links"
        "</book-title><lang>en</lang></title-info></description><body>"
        "<section id=\"one\"><title><p>First</p></title><p>See <a l:href=\"#two\">the second</a> or "
        "<a l:href=\"https://example.org/\">the web</a>.</p>"
        "<section id=\"one-a\"><title><p>Inner</p></title><p>Inside.</p></section></section>"
        "<section id=\"two\"><title><p>Second</p></title><p>Back to <a l:href=\"#one\">the first</a>.</p>"
        "</section></body></FictionBook>");
    ASSERT_TRUE(parsed.book.has_value());
    content::Content c;
    c.Book = std::move(*parsed.book);
    c.SrcName = "links.fb2";
    c.OutputFormat = common::OutputFmtPdf;
    const config::DocumentConfig cfg = zevo::testing::BuiltinConfig().Document;
    zevo::testing::ScratchDir dir;
    const std::string path = dir / "links.pdf";
    ASSERT_TRUE(Generate({}, c, path, "", cfg, {}));
    ExpectValid(path);

    // Every section is a named destination on a page.
    const auto dests = RunTool("pdfinfo -dests '" + path + "'");
    ASSERT_EQ(dests.status, 0) << dests.output;
    for (const char* id : {"one", "one-a", "two"}) {
        // The quotes are part of the search, so "one" cannot be found inside "one-a".
        EXPECT_NE(dests.output.find("\"" + std::string(id) + "\""), std::string::npos) << id << "\n" << dests.output;
    }
    // Every Dest string of the file is a name of the destination tree; the outline
    // follows the sections.
    const std::string pdf = zevo::testing::ReadFileBytes(path);
    const std::size_t tree = pdf.find("/Dests << /Names [");
    ASSERT_NE(tree, std::string::npos);
    const std::string names = pdf.substr(tree, pdf.find("]] >>", tree) - tree);
    int internal = 0;
    for (std::size_t at = pdf.find("/Dest <"); at != std::string::npos; at = pdf.find("/Dest <", at + 1)) {
        // The slice keeps both angle brackets. In "/Dest <6F6E65>" the closing one is at 13, so 13
        // - 5 = 8 characters are taken from position 6, giving "<6F6E65>". With the brackets kept,
        // a name cannot match just a part of a longer one.
        const std::string hex = pdf.substr(at + 6, pdf.find('>', at) - at - 5);
        EXPECT_NE(names.find(hex + " ["), std::string::npos) << hex;
        ++internal;
    }
    EXPECT_GE(internal, 2);  // the two links of the text, and the contents page's
    EXPECT_NE(pdf.find("/S /URI"), std::string::npos);
    const auto outline = RunTool("qpdf --json --json-key=outlines '" + path + "'");
    ASSERT_EQ(outline.status, 0) << outline.output;
    for (const char* title : {"\"title\": \"First\"", "\"title\": \"Inner\"", "\"title\": \"Second\""}) {
        EXPECT_NE(outline.output.find(title), std::string::npos) << title << "\n" << outline.output;
    }
}

}  // namespace
}  // namespace zevo::convert::pdf
