/*
 * Runs NormalizeStylesheets on small books and checks what it leaves behind: the book's page-break
 * answers, the Resources of its stylesheets, the Binaries it adds and the entries it logs. Tests
 * that need files lay them out in a ScratchDir first, then build the book with Book, make the
 * call, and compare through ExpectResources and FindBinary. Log entries are kept by the sink in
 * Logged and looked up by message text. Messages and field names are therefore part of what is
 * checked, and rewording one in the code under test fails these tests.
 */
#include "content/stylesheets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch.h"
#include "content/testing.h"
#include "config/config.h"
#include "utils/log/log.h"

namespace zevo::content {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;
using namespace std::string_literals;
using ::testing::HasSubstr;
using zevo::testing::ScratchDir;

// The s suffix keeps the full length of the literals, so the embedded zero bytes stay in. Built
// from a plain char pointer, kTTF would be empty, because its first byte is zero, and kWOFF2 would
// end after four letters. The leading bytes matter, since file types are told from content; the
// text after them is filler.
const std::string kTTF = "\x00\x01\x00\x00\x00 ttf body"s;
const std::string kWOFF2 = "wOF2\x00\x01\x00\x00 woff2 body"s;
const std::string kPNG = "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR"s;

// The sink has to be declared before the logger: members are initialized in declaration order, and
// the logger's initializer uses the sink.
struct Logged {
    std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();
    log::Logger logger{{sink}};

    std::vector<log::Entry> Find(std::string_view msg) const { return sink->Find(msg); }
};

// Keeps the sheets in the order given, which matters because later sheets override earlier ones.
// Binaries and Resources start empty, so whatever a test finds there was put there by the call or
// by the test itself.
fb2::FictionBook Book(std::vector<std::pair<std::string, std::string>> sheets) {
    fb2::FictionBook book;
    for (auto& [type, data] : sheets) book.Stylesheets.push_back({.Type = type, .Data = data, .Resources = {}});
    return book;
}

// One wanted resource. The flag comes last and defaults to true so that rows for files read from
// disk can leave it out; rows for "#id" references, whose bytes the book already holds, give
// false.
struct Expected {
    std::string url, id, mime, filename;
    bool loaded = true;
};

// Compares position by position, so the order of the resources is checked as well.
void ExpectResources(const fb2::Stylesheet& sheet, const std::vector<Expected>& want) {
    // Guards the indexing below. A failed ASSERT returns from this helper only; the calling test
    // carries on.
    ASSERT_EQ(sheet.Resources.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto& r = sheet.Resources[i];
        SCOPED_TRACE(want[i].url);
        EXPECT_EQ(r.OriginalURL, want[i].url);
        EXPECT_EQ(r.ResolvedID, want[i].id);
        EXPECT_EQ(r.MimeType, want[i].mime);
        EXPECT_EQ(r.Filename, want[i].filename);
        EXPECT_EQ(r.Loaded, want[i].loaded);
    }
}

// Returns the first binary with this ID, or null when there is none. The pointer refers into the
// book's own list, so use it before that list changes.
const fb2::BinaryObject* FindBinary(const fb2::FictionBook& book, std::string_view id) {
    for (const auto& b : book.Binaries)
        if (b.ID == id) return &b;
    return nullptr;
}

// Changes the working directory of the whole process for one scope. Declare it after the
// ScratchDir it enters: it is then destroyed first, and the process has left that directory before
// the ScratchDir goes.
class ScopedChdir {
public:
    // The old directory is saved in the initializer list, before the body switches to the new one.
    explicit ScopedChdir(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
    ~ScopedChdir() { fs::current_path(old_); }

private:
    fs::path old_;
};

// ---- page-break rules ----

TEST(NormalizeStylesheets, PageBreakRules) {
    // One set of stylesheets with the answers wanted afterwards. A null breaks means that the
    // logged map is not compared for that case.
    struct Case {
        const char* name;
        bool builtin;
        std::vector<std::pair<std::string, std::string>> sheets;
        std::map<int, bool> sections;  // depths 2 to 6
        bool body_title;
        const char* breaks = nullptr;  // the logged map, when checked
    };
    // The first row shows what the built-in sheet alone gives: breaks at depth 2 and before the
    // body title. In "which classes count", h4 and h5 get a break through a descendant selector,
    // an upper-case value and a media block, while a compound selector such as .section-title-h2.x
    // is passed over. The !important value leaves h6 at false, yet the depth is still recorded,
    // hence "6":false in the map. Note the difference between the two kinds of title: a later
    // section rule without the property clears the break, a body-title rule without it does not.
    const Case cases[] = {
        {"built-in only", true, {}, {{2, true}, {3, false}, {4, false}, {5, false}, {6, false}}, true},
        {"book turns depth 2 off",
         true,
         {{"text/css", ".section-title-h2 { page-break-before: auto }"}},
         {{2, false}, {3, false}, {4, false}, {5, false}, {6, false}},
         true},
        {"a later rule without the property turns it off",
         false,
         {{"text/css", ".section-title-h2 { page-break-before: always } .section-title-h2::before { content: '*' }"}},
         {{2, false}, {3, false}, {4, false}, {5, false}, {6, false}},
         false},
        {"which classes count",
         false,
         {{"text/css",
           "h2.section-title-h7, .section-title-h1, .section-title-h2.x, .section-title-h3x { page-break-before: always }"
           " div .section-title-h4 { page-break-before: ALWAYS }"
           " @media amzn-kf8 { .section-title-h5 { page-break-before: always } }"
           " .section-title-h6 { page-break-before: always !important }"}},
         {{2, false}, {3, false}, {4, true}, {5, true}, {6, false}},
         false,
         R"({"4":true,"5":true,"6":false})"},
        {"later stylesheets override depth by depth",
         true,
         {{"text/css", ".section-title-h3, .section-title-h4 { page-break-before: always }"},
          {"text/css", ".section-title-h3 { color: red }"}},
         {{2, true}, {3, false}, {4, true}, {5, false}, {6, false}},
         true},
        {"only text/css is read",
         false,
         {{"text/css", ".section-title-h2 { page-break-before: always }"},
          {"text/CSS", ".section-title-h2 { page-break-before: auto }"},
          {"text/plain", ".body-title { page-break-before: always }"}},
         {{2, true}, {3, false}, {4, false}, {5, false}, {6, false}},
         false},
        {"body-title rule without the property changes nothing",
         true,
         {{"text/css", ".body-title { color: red }"}},
         {{2, true}, {3, false}, {4, false}, {5, false}, {6, false}},
         true},
        {"body-title break turned off",
         true,
         {{"text/css", "@media print { .body-title { page-break-before: avoid } }"}},
         {{2, true}, {3, false}, {4, false}, {5, false}, {6, false}},
         false},
        {"nothing at all", false, {}, {{2, false}, {3, false}, {4, false}, {5, false}, {6, false}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new logger and book per case, so that the count of one message below is not fed by
        // earlier cases.
        Logged l;
        fb2::FictionBook book = Book(c.sheets);
        NormalizeStylesheets(book, "", c.builtin ? config::DefaultStylesheet() : "", l.logger);
        for (const auto& [depth, want] : c.sections) EXPECT_EQ(book.SectionNeedsBreak(depth), want) << depth;
        EXPECT_EQ(book.BodyTitleNeedsBreak(), c.body_title);
        if (c.breaks) {
            auto logged = l.Find("Extracted section page breaks from CSS");
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(log::FieldText(logged[0], "breaks"), c.breaks);
        }
    }
}

// The default sheet is put at index 0, ahead of the book's own, so that the book's rules are read
// later and can override it.
TEST(NormalizeStylesheets, DefaultStylesheetComesFirst) {
    Logged l;
    fb2::FictionBook book = Book({{"text/css", ".a { color: red }"}});
    NormalizeStylesheets(book, "", config::DefaultStylesheet(), l.logger);
    ASSERT_EQ(book.Stylesheets.size(), 2u);
    EXPECT_EQ(book.Stylesheets[0].Type, "text/css");
    EXPECT_EQ(book.Stylesheets[0].Data, config::DefaultStylesheet());
    EXPECT_EQ(book.Stylesheets[1].Data, ".a { color: red }");

    // Logged once although two sheets end up in the book: the entry stands for the added default,
    // not for the sheet the book brought along.
    auto added = l.Find("Added stylesheet for processing");
    ASSERT_EQ(added.size(), 1u);
    // The field holds a std::int64_t, and std::get throws when asked for another type, so the size
    // is cast for the comparison rather than the field.
    EXPECT_EQ(std::get<std::int64_t>(*log::FindField(added[0], "bytes")),
              static_cast<std::int64_t>(config::DefaultStylesheet().size()));
    auto breaks = l.Find("Extracted section page breaks from CSS");
    ASSERT_EQ(breaks.size(), 1u);
    // The map lists just the depths that some rule mentions. Depths 3 to 6 are absent here, and
    // the cases above show that they answer false.
    EXPECT_EQ(log::FieldText(breaks[0], "breaks"), R"({"2":true})");
    EXPECT_EQ(l.Find("Body title page break detected in CSS").size(), 1u);
}

// Takes the book through the real XML and FB2 readers, so the stylesheet text and the base64
// binary arrive as they would from a book file.
TEST(NormalizeStylesheets, BookAsRead) {
    auto b = testing::Read(
        "<FictionBook><stylesheet type=\"text/css\">.section-title-h2 { page-break-before: avoid }\n"
        "@font-face { font-family: F; src: url(#f) }</stylesheet><description/><body><section><p>x</p></section></body>"
        "<binary id=\"f\" content-type=\"font/woff\">d09GRgABAAA=</binary></FictionBook>");
    NormalizeStylesheets(*b, "", config::DefaultStylesheet(), b.log);

    // Index 1 is the book's own sheet, behind the default. Its "avoid" cancels the default's break
    // at depth 2, while the body-title break, which it does not mention, stays.
    ASSERT_EQ(b->Stylesheets.size(), 2u);
    EXPECT_FALSE(b->SectionNeedsBreak(2));
    EXPECT_TRUE(b->BodyTitleNeedsBreak());
    ExpectResources(b->Stylesheets[1], {{"#f", "f", "font/woff", "fonts/f.woff", false}});
    // The decoded bytes of the binary. The s suffix again keeps the zeros, so eight bytes are
    // compared rather than five.
    EXPECT_EQ(b->Stylesheets[1].Resources[0].Data, "wOFF\x00\x01\x00\x00"s);
    // Read clears the sink after parsing, so a warning found here could come only from
    // NormalizeStylesheets.
    EXPECT_TRUE(b.Messages(log::Level::Warn).empty());
}

// ---- resources ----

TEST(NormalizeStylesheets, FontsAndImagesBesideTheBook) {
    ScratchDir dir;
    dir.Write("fonts/My.Font.TTF", kTTF);
    dir.Write("b.woff2", kWOFF2);
    // Has no extension on purpose: image/png can then come only from the bytes.
    dir.Write("img/pic", kPNG);
    // The target is relative to the link's own folder, so it names fonts/My.Font.TTF. A link that
    // stays inside the book's directory is followed; RefusedFiles has those that lead out.
    fs::create_symlink("My.Font.TTF", fs::path(dir.Path()) / "fonts/alias.ttf");

    Logged l;
    // Five url() references but four distinct ones: fonts/My.Font.TTF occurs quoted in the
    // font-face rule and bare in .y. The rest vary the syntax with single quotes, padding inside
    // the parentheses and a media block.
    fb2::FictionBook book = Book({{"text/css",
                                   "@font-face { font-family: A; src: url(\"fonts/My.Font.TTF\") format(\"truetype\"), "
                                   "url( b.woff2 ); }\n"
                                   "@media print { .x { background: url('img/pic') } }\n"
                                   ".y { background-image: url(fonts/My.Font.TTF) }\n"
                                   ".z { background-image: url(fonts/alias.ttf) }"}});
    NormalizeStylesheets(book, dir.Path(), "", l.logger);

    // Resources follow the order of first appearance. The ID is the file name without its last
    // extension, so My.Font.TTF gives My.Font. Fonts go under fonts/, the image under other/. The
    // alias is a resource of its own although it leads to the same file, because references are
    // told apart by URL.
    ExpectResources(book.Stylesheets[0], {
        {"fonts/My.Font.TTF", "My.Font", "font/ttf", "fonts/My.Font.TTF"},
        {"b.woff2", "b", "font/woff2", "fonts/b.woff2"},
        {"img/pic", "pic", "image/png", "other/pic"},
        {"fonts/alias.ttf", "alias", "font/ttf", "fonts/alias.ttf"},
    });
    // A file that was loaded is also added to the book's Binaries under the resolved ID. The list
    // began empty, so four resources make four binaries.
    const fb2::BinaryObject* bin = FindBinary(book, "My.Font");
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(bin->ContentType, "font/ttf");
    EXPECT_EQ(bin->Data, kTTF);
    EXPECT_EQ(book.Binaries.size(), 4u);

    auto loaded = l.Find("Loaded stylesheet resource from file");
    ASSERT_EQ(loaded.size(), 4u);
    EXPECT_EQ(log::FieldText(loaded[0], "url"), "fonts/My.Font.TTF");
    EXPECT_EQ(log::FieldText(loaded[0], "path"), "fonts/My.Font.TTF");
    EXPECT_EQ(log::FieldText(loaded[0], "id"), "My.Font");
    EXPECT_EQ(log::FieldText(loaded[0], "filename"), "fonts/My.Font.TTF");
    EXPECT_EQ(log::FieldText(loaded[0], "mime"), "font/ttf");
    EXPECT_EQ(std::get<std::int64_t>(*log::FindField(loaded[0], "bytes")), static_cast<std::int64_t>(kTTF.size()));
    auto found = l.Find("Found external references in stylesheet");
    ASSERT_EQ(found.size(), 1u);
    // Counted after repeated URLs are merged, hence 4 and not 5.
    EXPECT_EQ(std::get<std::int64_t>(*log::FindField(found[0], "count")), 4);
}

// secret.ttf is a real, readable font one level above the book's directory. References to it must
// therefore fail because of where it lies, not because it is absent or has the wrong content.
TEST(NormalizeStylesheets, RefusedFiles) {
    ScratchDir root;
    root.Write("secret.ttf", kTTF);
    root.Write("book/notes.txt", "plain words\n");
    root.Write("book/bad.ttf", "not a font at all");
    root.Write("book/page.html", "<html><body>x</body></html>");
    const fs::path book_dir = fs::path(root.Path()) / "book";
    // Both links have harmless-looking names inside the book's directory and lead out of it, so
    // the path text alone does not reveal them; the target has to be resolved.
    fs::create_symlink("../secret.ttf", book_dir / "link.ttf");
    fs::create_symlink("..", book_dir / "up");
    // Has to exist so that fonts/../../secret.ttf would reach the real file if it were opened, and
    // so that "fonts" itself is a directory rather than an absent name.
    fs::create_directory(book_dir / "fonts");

    struct Case {
        std::string url;
        std::string message;
        std::string error;  // part of the error field, when the message has one
    };
    const std::string kFileWarning = "Unable to load stylesheet resource from file";
    // "./bad.ttf" and "bad.ttf" name the same file but fail at different stages: the first for the
    // form of its path, the second once its bytes have been read. The second has a message of its
    // own, so its error part is left empty and is not compared.
    const Case cases[] = {
        {"../secret.ttf", kFileWarning, "leaves its directory"},
        {(root / "secret.ttf"), kFileWarning, "absolute"},
        {"fonts/../../secret.ttf", kFileWarning, "leaves its directory"},
        {"./bad.ttf", kFileWarning, "not a clean relative path"},
        {"link.ttf", kFileWarning, "outside"},
        {"up/secret.ttf", kFileWarning, "outside"},
        {"notes.txt", kFileWarning, "neither a font nor an image"},
        {"page.html", kFileWarning, "neither a font nor an image"},
        {"fonts", kFileWarning, "not a regular file"},
        {"font.eot?#iefix", kFileWarning, "no such file or directory"},
        {"bad.ttf", "Loaded stylesheet resource failed validation", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Logged l;
        fb2::FictionBook book = Book({{"text/css", "@font-face { src: url(\"" + c.url + "\") }"}});
        NormalizeStylesheets(book, book_dir.string(), "", l.logger);
        // A refused file leaves no trace in the book, neither a resource nor a binary, and gives a
        // single warning.
        EXPECT_TRUE(book.Stylesheets[0].Resources.empty());
        EXPECT_TRUE(book.Binaries.empty());
        auto warned = l.Find(c.message);
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_EQ(warned[0].level, log::Level::Warn);
        EXPECT_EQ(log::FieldText(warned[0], "url"), c.url);
        EXPECT_EQ(log::FieldText(warned[0], "context"), "font-face");
        if (!c.error.empty()) {
            const auto* err = log::FindField(warned[0], "error");
            ASSERT_NE(err, nullptr);
            EXPECT_THAT(std::get<common::Error>(*err).Message(), HasSubstr(c.error));
            EXPECT_EQ(log::FieldText(warned[0], "basePath"), book_dir.string());
        }
    }
}

// a.ttf does exist in the working directory, so the warning shows that the lookup does not fall
// back to that directory for a book's own sheet. The "#font1" reference in the same rule still
// resolves, so one failed reference does not stop the next.
TEST(NormalizeStylesheets, BookFromArchiveResolvesOnlyBinaries) {
    ScratchDir cwd;
    cwd.Write("a.ttf", kTTF);
    ScopedChdir in(cwd.Path());

    Logged l;
    fb2::FictionBook book = Book({{"text/css", "@font-face { src: url(a.ttf), url(#font1) }"}});
    book.Binaries.push_back({.ID = "font1", .ContentType = "font/ttf", .Data = kTTF});
    NormalizeStylesheets(book, "", "", l.logger);

    ExpectResources(book.Stylesheets[0], {{"#font1", "font1", "font/ttf", "fonts/font1.ttf", false}});
    // Still 1: a reference to a binary does not add a second copy to the list.
    EXPECT_EQ(book.Binaries.size(), 1u);
    auto warned = l.Find("Unable to load stylesheet resource from file");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(log::FieldText(warned[0], "url"), "a.ttf");
}

TEST(NormalizeStylesheets, BinaryReferences) {
    Logged l;
    // Five references give four resources: "#nope" matches no binary and is only warned about. The
    // ".." ID tests that a name taken from an ID cannot climb out of its folder.
    fb2::FictionBook book = Book({{"text/css",
                                   "@font-face { src: url(#font1) }\n"
                                   ".a { background: url(#raw) }\n"
                                   ".b { background: url(#pic.png) }\n"
                                   ".c { background: url(#nope) }\n"
                                   ".d { background: url(#..) }"}});
    // A binary's bytes are the book's own and are not checked.
    book.Binaries.push_back({.ID = "font1", .ContentType = "font/ttf", .Data = "xx"});
    book.Binaries.push_back({.ID = "raw", .ContentType = "application/octet-stream", .Data = "yy"});
    book.Binaries.push_back({.ID = "pic.png", .ContentType = "image/png", .Data = kPNG});
    book.Binaries.push_back({.ID = "..", .ContentType = "image/png", .Data = kPNG});
    NormalizeStylesheets(book, "", "", l.logger);

    // The type comes from the binary's ContentType. An extension is added where the ID lacks one
    // and the type gives one: font1 becomes font1.ttf, pic.png is not doubled, and raw stays bare.
    ExpectResources(book.Stylesheets[0], {
        {"#font1", "font1", "font/ttf", "fonts/font1.ttf", false},
        {"#raw", "raw", "application/octet-stream", "other/raw", false},
        {"#pic.png", "pic.png", "image/png", "other/pic.png", false},
        {"#..", "..", "image/png", "other/resource", false},  // never a name that leaves its folder
    });
    EXPECT_EQ(book.Stylesheets[0].Resources[0].Data, "xx");
    EXPECT_EQ(book.Binaries.size(), 4u);
    auto missing = l.Find("Stylesheet references non-existent binary");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(log::FieldText(missing[0], "id"), "nope");
    // The context is "other" for a url() outside a font-face rule.
    EXPECT_EQ(log::FieldText(missing[0], "context"), "other");
}

TEST(NormalizeStylesheets, IdsAndFileNamesMadeUnique) {
    ScratchDir dir;
    // The three files have the same bytes, so merging by content instead of by URL would show up
    // as absent rows below.
    dir.Write("a.ttf", kTTF);
    dir.Write("x/a.ttf", kTTF);
    dir.Write("A.TTF", kTTF);

    fb2::FictionBook book = Book({{"text/css", "@font-face { src: url(a.ttf), url(x/a.ttf), url(#a), url(a.ttf) }"},
                                  {"text/css", "@font-face { src: url(a.ttf), url(A.TTF), url(#a) }"}});
    // Takes the ID "a" before any file is loaded, which pushes the files of that name on to
    // numbered IDs.
    book.Binaries.push_back({.ID = "a", .ContentType = "image/png", .Data = kPNG});
    NormalizeStylesheets(book, dir.Path(), "", {});

    // IDs and file names are numbered separately. a.ttf finds the ID "a" taken and becomes a-1,
    // but fonts/a.ttf is still free; x/a.ttf then gets a-2 and fonts/a-1.ttf. The repeated
    // url(a.ttf) at the end of the rule adds no row.
    ExpectResources(book.Stylesheets[0], {
        {"a.ttf", "a-1", "font/ttf", "fonts/a.ttf"},
        {"x/a.ttf", "a-2", "font/ttf", "fonts/a-1.ttf"},
        {"#a", "a", "image/png", "other/a", false},
    });
    // The same references in another stylesheet are resources of their own, under names
    // of their own (letter case aside).
    ExpectResources(book.Stylesheets[1], {
        {"a.ttf", "a-3", "font/ttf", "fonts/a-2.ttf"},
        {"A.TTF", "A", "font/ttf", "fonts/A-3.TTF"},
        {"#a", "a", "image/png", "other/a-1", false},
    });
    // The book's own binary plus four loaded files, two from each sheet.
    EXPECT_EQ(book.Binaries.size(), 5u);
}

TEST(NormalizeStylesheets, ReferencesNotResolved) {
    ScratchDir dir;
    // Both files exist, so an empty Resources list below cannot be put down to files that were not
    // found.
    dir.Write("other.css", ".x { color: red }");
    dir.Write("a.png", kPNG);
    // 81 characters: a prefix of 21 and 60 letters. The log shows the first 50, that is the prefix
    // and 29 letters.
    const std::string data_url = "data:font/ttf;base64," + std::string(60, 'A');

    Logged l;
    fb2::FictionBook book = Book({{"text/css", "@import \"other.css\";\n"
                                               "@font-face { src: url(" + data_url + "), url(https://example.com/f.woff) }\n"
                                               ".a { background: URL(a.png) }\n"
                                               ".b { background: url(http://example.com/b.png) }"}});
    NormalizeStylesheets(book, dir.Path(), "", l.logger);

    EXPECT_TRUE(book.Stylesheets[0].Resources.empty());
    auto found = l.Find("Found external references in stylesheet");
    // The four are the import, the data URL and the two http(s) URLs, and each ends in a different
    // way or context below.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(*log::FindField(found[0], "count")), 4);  // not URL(a.png)
    auto data = l.Find("Skipping data URL");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(log::FieldText(data[0], "url"), data_url.substr(0, 50));
    auto external = l.Find("External URL in stylesheet cannot be embedded in EPUB");
    ASSERT_EQ(external.size(), 2u);
    EXPECT_EQ(log::FieldText(external[0], "context"), "font-face");
    EXPECT_EQ(log::FieldText(external[1], "url"), "http://example.com/b.png");
    EXPECT_EQ(log::FieldText(external[1], "context"), "other");
    // An imported stylesheet is not a font or an image.
    auto refused = l.Find("Unable to load stylesheet resource from file");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(log::FieldText(refused[0], "context"), "import");
}

// Both sheets use the same URL, but the font exists in the working directory alone. The default
// sheet must find it there, and the book's sheet, resolved against book_dir, must not.
TEST(NormalizeStylesheets, DefaultStylesheetReadsFromWorkingDirectory) {
    ScratchDir cwd, book_dir;
    cwd.Write("fonts/d.ttf", kTTF);
    ScopedChdir in(cwd.Path());

    Logged l;
    fb2::FictionBook book = Book({{"text/css", "@font-face { src: url(fonts/d.ttf) }"}});
    NormalizeStylesheets(book, book_dir.Path(), "@font-face { src: url(fonts/d.ttf) }", l.logger);

    ASSERT_EQ(book.Stylesheets.size(), 2u);
    ExpectResources(book.Stylesheets[0], {{"fonts/d.ttf", "d", "font/ttf", "fonts/d.ttf"}});
    EXPECT_TRUE(book.Stylesheets[1].Resources.empty());
    EXPECT_EQ(l.Find("Resolving stylesheet resources from current directory").size(), 1u);
    auto refused = l.Find("Unable to load stylesheet resource from file");
    ASSERT_EQ(refused.size(), 1u);
    // The base path shows that the refused reference is the one in the book's sheet.
    EXPECT_EQ(log::FieldText(refused[0], "basePath"), book_dir.Path());
}

}  // namespace
}  // namespace zevo::content
