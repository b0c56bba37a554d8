// Content preparation on small books: document ids, covers, vignettes, declared
// encodings, entities, the work directory, the debug dumps and the settings by format.
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "common/base64.h"
#include "common/panic.h"
#include "common/uuid.h"
#include "content/prepare.h"
#include "content/prepare_steps.h"
#include "content/writer_state.h"
#include "content/testing.h"
#include "support/scratch.h"

using namespace zevo;
using namespace zevo::content;
using content::testing::BookText;
using content::testing::Description;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;

namespace {

using zevo::testing::ReadFileBytes;

// Runs each test with TMPDIR pointing at a folder of its own, so that the work
// directories a test leaves behind can be counted.
class PrepareTest : public ::testing::Test {
protected:
    // TMPDIR has to be set before env_ is built, which is why env_ is an optional filled in here
    // and not a plain member. By then scratch_ and tmp_ are already constructed, since members
    // come before the constructor body.
    PrepareTest() {
        // The old value is copied into a string at once, because the pointer from getenv may stop
        // being valid after the setenv below.
        if (const char* old = std::getenv("TMPDIR")) oldTmp_ = old;
        ::setenv("TMPDIR", tmp_.c_str(), 1);
        env_.emplace();
    }
    // Undoes the constructor in reverse: the environment goes first, while TMPDIR still names the
    // test's folder, then the variable gets its old value or is removed if there was none. The
    // scratch folder is destroyed after this body, as a member.
    ~PrepareTest() override {
        env_.reset();
        if (oldTmp_)
            ::setenv("TMPDIR", oldTmp_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // Looks only at the direct children of the test's TMPDIR and picks them by the "zevo-" prefix,
    // so books, fonts and report.zip written there by a test are not counted. The order is
    // whatever the directory iterator gives, so callers should not rely on it.
    std::vector<std::string> WorkDirs() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(tmp_)) {
            if (e.path().filename().string().starts_with("zevo-")) out.push_back(e.path().string());
        }
        return out;
    }

    // The returned string is used as a file path, for instance directly as a vignette setting.
    std::string Write(const std::string& name, std::string_view data) const {
        return scratch_.Write(name, data);
    }

    content::testing::PrepareEnv& Env() { return *env_; }
    config::DocumentConfig& Doc() { return env_->Doc(); }

    // Has to stay above tmp_, whose initialiser reads its path: members are initialised in the
    // order they are declared.
    zevo::testing::ScratchDir scratch_;
    const fs::path tmp_{scratch_.Path()};
    // Empty when TMPDIR was not set at all, which the destructor must tell apart from a variable
    // set to an empty string.
    std::optional<std::string> oldTmp_;
    std::optional<content::testing::PrepareEnv> env_;
};

// Compares whole ids, so "cover.jpg" does not match "old-cover.jpg"; the NoCover test depends on
// that.
bool HasBinary(const fb2::FictionBook& book, std::string_view id) {
    for (const auto& b : book.Binaries) {
        if (b.ID == id) return true;
    }
    return false;
}

// The text of the first paragraph of the first section of the first body.
std::string FirstParagraph(const Content& c) {
    // Nothing is checked on the way down: the book needs a body, a section and a paragraph as its
    // first item. Callers first assert that preparation succeeded.
    return c.Book->Bodies[0].Sections[0].Content[0].Paragraph()->AsPlainText();
}

// A book declaring encoding, with head inserted right after the declaration.
std::string Declared(std::string_view encoding, std::string_view head, const std::string& book) {
    // The first decl.size() characters are replaced without looking at them, so book must begin
    // with exactly this declaration and its newline. The new declaration has no newline of its
    // own: head starts on the byte right after "?>", which the tests that count bytes of the
    // charset window need.
    std::string text = book;
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text.replace(0, decl.size(),
                 "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?>" + std::string(head));
    return text;
}

// Sets only the data and leaves the other fields at their defaults, for tests that call Prepare
// directly and not through the environment's Run.
BookInput Input(std::string text) {
    BookInput in;
    in.Data = std::move(text);
    return in;
}

// The exact log message the encoding tests search for. Some of them expect it to be absent, so if
// the wording changes only in the code under test, those checks would pass without proving
// anything.
const char kIgnoredDeclaration[] =
    "XML declares non-UTF-8 encoding but content is valid UTF-8, ignoring declared encoding";

const std::string kPlainBody = "<body><section id=\"s1\"><p>Text</p></section></body>";
// The eight-byte PNG signature and 16 zero bytes. That is enough for a file to be typed as
// image/png by its content, but it holds no picture that could be decoded.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(16, '\0');

}  // namespace

// Runs one book per id through the whole preparation. The four accepted spellings are plain, in
// braces with capitals, with the urn:uuid: prefix, and 32 hex digits without hyphens; a word and
// an empty id are replaced.
TEST_F(PrepareTest, DocumentIDKeptWhenAUUIDElseReplacedOnce) {
    struct Case {
        std::string id;
        bool kept;
    } cases[] = {
        {"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b", true},
        {"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}", true},
        {"urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8", true},
        {"6BA7B8109DAD11D180B400C04FD430C8", true},
        {"abc", false},
        {"", false},
    };
    for (const auto& tc : cases) {
        // The sink collects messages across runs, so without clearing it a warning from an earlier
        // case would be counted in this one.
        Env().Sink().Clear();
        auto got = Env().Run(BookText(Description("", tc.id), kPlainBody));
        ASSERT_TRUE(got) << got.error().Message();
        const std::string& id = (*got)->Book->Description.DocumentInfo.ID;
        auto warnings = Env().Sink().Find("Book has invalid ID, correcting");
        if (tc.kept) {
            // An accepted id is kept letter for letter: braces, prefix and capitals are not
            // normalised, unlike a replacement, which must be canonical.
            EXPECT_EQ(id, tc.id);
            EXPECT_TRUE(warnings.empty()) << tc.id;
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u) << tc.id;
        EXPECT_EQ(utils::log::FieldText(warnings[0], "old_id"), tc.id);
        EXPECT_EQ(utils::log::FieldText(warnings[0], "new_id"), id);
        auto parsed = common::UUID::Parse(id);
        ASSERT_TRUE(parsed) << id;
        // Version 8 is the UUID version set aside for custom schemes, which suits an id computed
        // from the book and not drawn at random.
        EXPECT_EQ(parsed->Version(), 8);
        EXPECT_EQ(parsed->String(), id);  // canonical form
    }
}

// The replacement is derived from the book: the same book gives the same id on every
// run, another book (or the same text under another old id) a different one.
TEST_F(PrepareTest, ReplacementIDIsStablePerBookAndDiffersBetweenBooks) {
    // Gives an empty string when preparation fails. It uses EXPECT and not ASSERT because a fatal
    // assertion returns without a value, which a lambda returning a string does not allow.
    auto idOf = [&](const std::string& text) {
        auto got = Env().Run(text);
        EXPECT_TRUE(got) << got.error().Message();
        return got ? (*got)->Book->Description.DocumentInfo.ID : std::string();
    };
    const std::string book = BookText(Description("", "abc"), kPlainBody);
    const std::string first = idOf(book);
    // A second run over the same bytes must agree, so neither time nor chance may go into the id.
    EXPECT_EQ(idOf(book), first);
    // Same old id with other text, then same text with another old id: both have to feed the
    // derivation, or one of these two checks fails.
    EXPECT_NE(idOf(BookText(Description("", "abc"), "<body><section><p>Other</p></section></body>")), first);
    EXPECT_NE(idOf(BookText(Description("", "abd"), kPlainBody)), first);
    // An empty id and a single space are both invalid but count as different old ids. Trimming the
    // id before deriving the replacement would make these two equal.
    EXPECT_NE(idOf(BookText(Description("", ""), kPlainBody)), idOf(BookText(Description("", " "), kPlainBody)));
}

TEST_F(PrepareTest, CoverIDFromCoverpage) {
    const std::string png = "<binary id=\"img\" content-type=\"image/png\">iVBORw0KGgo=</binary>";
    auto got = Env().Run(BookText(Description("<coverpage><image l:href=\"#img\"/></coverpage>"), kPlainBody, png));
    ASSERT_TRUE(got) << got.error().Message();
    // The cover id is the link target without its leading "#".
    EXPECT_EQ((*got)->CoverID, "img");

    // With generation off, a link of "#" alone names no binary and nothing fills the gap: the book
    // prepares without an error and its cover id stays empty.
    Doc().Images.Cover.Generate = false;
    got = Env().Run(BookText(Description("<coverpage><image l:href=\"#\"/></coverpage>"), kPlainBody));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ((*got)->CoverID, "");
    EXPECT_TRUE(Env().Sink().Find("Adding default cover image").empty());
}

// Covers both ways to have no usable cover: a coverpage whose link is empty, and no coverpage at
// all. In the first case the existing entry is pointed at the new image and no second entry is
// added.
TEST_F(PrepareTest, DefaultCoverTakesFirstFreeID) {
    Doc().Images.Cover.Generate = true;
    auto got = Env().Run(BookText(Description("<coverpage><image l:href=\"#\"/></coverpage>"), kPlainBody));
    ASSERT_TRUE(got) << got.error().Message();
    const Content& c = **got;
    EXPECT_EQ(c.CoverID, "cover_0");
    ASSERT_EQ(c.Book->Description.TitleInfo.Coverpage.size(), 1u);
    EXPECT_EQ(c.Book->Description.TitleInfo.Coverpage[0].Href, "#cover_0");
    // Stays null if no binary has the id; the ASSERT_NE after the loop stops the test before the
    // pointer is used.
    const fb2::BinaryObject* cover = nullptr;
    for (const auto& b : c.Book->Binaries) {
        if (b.ID == "cover_0") cover = &b;
    }
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(cover->ContentType, "image/svg+xml");
    EXPECT_EQ(cover->Data, state::DefaultCoverSVG());
    EXPECT_FALSE(cover->BuiltinVignette);

    Env().Sink().Clear();
    // With cover_0 and cover_1 taken by the book's own images, the search goes on to cover_2.
    // Reusing a taken id would make two binaries answer to the same link.
    const std::string taken =
        "<binary id=\"cover_0\" content-type=\"image/png\">iVBORw0KGgo=</binary>"
        "<binary id=\"cover_1\" content-type=\"image/png\">iVBORw0KGgo=</binary>";
    got = Env().Run(BookText(Description(), kPlainBody, taken));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ((*got)->CoverID, "cover_2");
    auto info = Env().Sink().Find("Adding default cover image");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(utils::log::FieldText(info[0], "id"), "cover_2");
}

// Generation is on as well, to show that NoCover wins: the cover is taken out and no default one
// is put in its place.
TEST_F(PrepareTest, NoCoverDropsTheCoverOutsideKindle) {
    Env().Env().NoCover = true;
    Doc().Images.Cover.Generate = true;
    // The second id ends with the first, so a match by suffix or substring would wrongly drop it
    // too.
    const std::string bins =
        "<binary id=\"cover.jpg\" content-type=\"image/png\">iVBORw0KGgo=</binary>"
        "<binary id=\"old-cover.jpg\" content-type=\"image/png\">iVBORw0KGgo=</binary>";
    const std::string desc = Description("<coverpage><image l:href=\"#cover.jpg\"/></coverpage>");

    auto got = Env().Run(BookText(desc, kPlainBody, bins));
    ASSERT_TRUE(got) << got.error().Message();
    const Content& c = **got;
    EXPECT_EQ(c.CoverID, "");
    EXPECT_TRUE(c.Book->Description.TitleInfo.Coverpage.empty());
    EXPECT_FALSE(HasBinary(*c.Book, "cover.jpg"));
    EXPECT_TRUE(HasBinary(*c.Book, "old-cover.jpg"));  // only the exact id is the cover
    EXPECT_FALSE(HasBinary(*c.Book, "cover_0"));       // and none is generated
    // The id has to leave the index along with the binary, or a lookup would find an entry for an
    // image that is gone.
    EXPECT_FALSE(c.IDsIndex.contains("cover.jpg"));

    // A cover that the text shows too stays.
    got = Env().Run(BookText(desc, "<body><section id=\"s1\"><image l:href=\"#cover.jpg\"/></section></body>", bins));
    ASSERT_TRUE(got) << got.error().Message();
    // The section still links to this image, so removing the binary would leave that link with no
    // target.
    EXPECT_TRUE(HasBinary(*(*got)->Book, "cover.jpg"));

    // The Kindle formats keep their cover whatever the switch says.
    got = Env().Run(BookText(desc, kPlainBody, bins), common::OutputFmtKfx);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ((*got)->CoverID, "cover.jpg");
    EXPECT_EQ((*got)->Book->Description.TitleInfo.Coverpage.size(), 1u);
    EXPECT_TRUE(HasBinary(*(*got)->Book, "cover.jpg"));
}

// Six positions are set and five vignettes come out: two built in and three from files. Bottom of
// the book title asks for a built-in image that the map lacks, and is left out.
TEST_F(PrepareTest, VignettesBuiltinAndFiles) {
    const std::map<common::VignettePos, std::string_view> builtins = {
        {common::VignettePosBookTitleTop(), "<svg>top</svg>"},
        {common::VignettePosChapterEnd(), "<svg>end</svg>"},
    };
    config::VignettesConfig cfg;
    cfg.Book.TitleTop = "builtin";
    cfg.Book.TitleBottom = "builtin";  // no built-in image: no vignette, no error
    cfg.Chapter.End = "builtin";
    // The two SVG files differ in how they begin, one with the root element and one with an XML
    // declaration. Both have to be recognised as SVG.
    cfg.Section.TitleTop = Write("plain.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    cfg.Section.TitleBottom = Write("decl.svg", "<?xml version=\"1.0\"?>\n<svg/>");
    cfg.Section.End = Write("v.png", kPNG);
    auto got = PrepareVignettes(cfg, builtins);
    ASSERT_TRUE(got) << got.error().Message();

    struct Want {
        common::VignettePos pos;
        std::string type;
        bool builtin;
    } want[] = {
        {common::VignettePosBookTitleTop(), "image/svg+xml", true},
        {common::VignettePosChapterEnd(), "image/svg+xml", true},
        {common::VignettePosSectionTitleTop(), "image/svg+xml", false},
        {common::VignettePosSectionTitleBottom(), "image/svg+xml", false},
        {common::VignettePosSectionEnd(), "image/png", false},
    };
    // The size check is what shows that the position without a built-in image was skipped, since
    // the loop below looks only for positions that should be there.
    EXPECT_EQ(got->size(), std::size(want));
    for (const auto& w : want) {
        auto it = got->find(w.pos);
        ASSERT_NE(it, got->end()) << w.pos.String();
        // Vignettes have no id at this stage.
        EXPECT_EQ(it->second.ID, "");
        EXPECT_EQ(it->second.ContentType, w.type) << w.pos.String();
        EXPECT_EQ(it->second.BuiltinVignette, w.builtin) << w.pos.String();
    }
    EXPECT_EQ(got->at(common::VignettePosChapterEnd()).Data, "<svg>end</svg>");
    EXPECT_EQ(got->at(common::VignettePosSectionEnd()).Data, kPNG);
}

// A bad vignette setting is an error and not a missing ornament. The first half calls
// PrepareVignettes alone; the second puts the setting in the configuration and shows that the
// whole book fails with the same kind of message.
TEST_F(PrepareTest, VignetteFailuresFailTheBook) {
    config::VignettesConfig cfg;
    cfg.Chapter.TitleTop = "Builtin";  // not the keyword: a file path
    auto got = PrepareVignettes(cfg, {});
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().Message(), StartsWith("failed to read vignette file \"Builtin\": "));

    const std::string text = Write("notes.txt", "just words\n");
    Doc().Vignettes.Chapter.End = text;
    auto book = Env().Run(BookText(Description(), kPlainBody));
    ASSERT_FALSE(book);
    // The type in the message comes from the content of the file, and the path is quoted as
    // configured, so the user can find the setting to change.
    EXPECT_EQ(book.error().Message(), "vignette file \"" + text +
                                          "\" has unsupported content type \"text/plain; charset=utf-8\" "
                                          "(only image/* types are supported)");
    // Failing on a vignette must not leave a work directory behind.
    EXPECT_TRUE(WorkDirs().empty());
}

// The declaration names windows-1251 but the bytes are valid UTF-8. If it were followed, each
// Cyrillic letter would be read as two wrong ones, so the paragraph text shows which encoding was
// used.
TEST_F(PrepareTest, DeclaredEncodingOverUTF8TextIsIgnoredWithOneWarning) {
    auto got = Env().Run(
        Declared("windows-1251", "", BookText(Description(), "<body><section><p>Привет, мир</p></section></body>")));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(FirstParagraph(**got), "Привет, мир");
    auto warnings = Env().Sink().Find(kIgnoredDeclaration);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(utils::log::FieldText(warnings[0], "declared"), "windows-1251");
}

TEST_F(PrepareTest, DeclaredEncodingOverASCIIWindowIsHonoured) {
    // 2048 ASCII bytes after the declaration, then "Привет" in windows-1251.
    const std::string head = "<!--" + std::string(2100, 'a') + "-->";
    // The comment in head is 4 + 2100 + 3 = 2107 bytes long, so the first Cyrillic byte lies
    // beyond the 2048-byte window. Pure ASCII in the window says nothing against the declaration,
    // which therefore stands, and no warning is logged.
    std::string book =
        Declared("windows-1251", head,
                 BookText(Description(), "<body><section><p>\xCF\xF0\xE8\xE2\xE5\xF2</p></section></body>"));
    auto got = Env().Run(book);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(FirstParagraph(**got), "Привет");
    EXPECT_TRUE(Env().Sink().Find(kIgnoredDeclaration).empty());
}

TEST_F(PrepareTest, WindowCutInsideACharacterStillCountsAsUTF8) {
    for (std::string_view ch : {"я", "€", "😀"}) {
        // Tries all the cuts inside the character: one for the two-byte letter, two for the
        // three-byte sign and three for the four-byte emoji.
        for (std::size_t inside = 1; inside < ch.size(); ++inside) {
            // "<!--я", padding, then ch straddling the end of the 2048-byte window.
            std::string head = "<!--я";
            // Pads so that exactly inside bytes of ch fall within the window. For "я" and inside =
            // 1, head is 6 bytes long, so 2048 - 1 - 6 = 2041 letters are added and "я" starts at
            // offset 2047. The complete "я" at the front matters: without it the window would hold
            // only ASCII and a broken character.
            head += std::string(kCharsetWindow - inside - head.size(), 'a');
            head += ch;
            head += "-->";
            Env().Sink().Clear();
            auto got = Env().Run(Declared("windows-1251", head,
                                          BookText(Description(), "<body><section><p>Привет</p></section></body>")));
            ASSERT_TRUE(got) << got.error().Message();
            EXPECT_EQ(FirstParagraph(**got), "Привет") << ch << " cut after " << inside;
            EXPECT_EQ(Env().Sink().Find(kIgnoredDeclaration).size(), 1u);
        }
    }
}

TEST_F(PrepareTest, DeclaredEncodingEdgeCases) {
    // An unknown charset name is an error, reported with the name as the book declares it; it is
    // not silently read as UTF-8.
    auto got = Env().Run(Declared("x-unknown", "", BookText(Description(), kPlainBody)));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "unable to read FB2: unsupported charset: \"x-unknown\"");

    // The intake already decoded a UTF-16 book to UTF-8: its declaration no longer holds.
    got = Env().Run(Declared("UTF-16", "", BookText(Description(), "<body><section><p>Текст</p></section></body>")),
                    common::OutputFmtEpub2, /*bomDecoded=*/true);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(FirstParagraph(**got), "Текст");
}

// Fonts named by a stylesheet are looked up only when the book's folder is passed in. An empty
// folder means there is none: the book still prepares, but the font stays unloaded.
TEST_F(PrepareTest, StylesheetFilesOnlyBesideAPlainFileBook) {
    Env().Env().DefaultStyle = "p { margin: 0 }";
    fs::create_directories(tmp_ / "book" / "fonts");
    // The length is given because the literal contains zero bytes; without it the string would end
    // before its first byte.
    Write("book/fonts/a.ttf", std::string("\x00\x01\x00\x00\x00", 5) + "font");
    const std::string text = BookText(Description(), kPlainBody);
    // Puts the stylesheet in front of the description by cutting the text at that tag. The tag
    // must be there: if it were not found, the second substr would throw.
    const std::string book =
        text.substr(0, text.find("<description>")) +
        "<stylesheet type=\"text/css\">@font-face { font-family: A; src: url(\"fonts/a.ttf\"); }</stylesheet>" +
        text.substr(text.find("<description>"));

    struct Case {
        std::string dir;
        bool loaded;
    } cases[] = {{(tmp_ / "book").string(), true}, {"", false}};
    for (const auto& tc : cases) {
        auto got = Env().Run(book, common::OutputFmtEpub2, false, tc.dir);
        ASSERT_TRUE(got) << got.error().Message();
        const auto& sheets = (*got)->Book->Stylesheets;
        ASSERT_EQ(sheets.size(), 2u);
        EXPECT_EQ(sheets[0].Data, "p { margin: 0 }");  // the default stylesheet comes first
        bool loaded = false;
        // True if at least one resource was loaded, so a sheet without resources also counts as
        // not loaded.
        for (const auto& r : sheets[1].Resources) loaded = loaded || r.Loaded;
        EXPECT_EQ(loaded, tc.loaded) << "book dir " << tc.dir;
    }
}

TEST_F(PrepareTest, HTMLNamedEntities) {
    auto got =
        Env().Run(BookText(Description(), "<body><section><p>a&nbsp;b&hellip;&mdash;&bogus;</p></section></body>"));
    ASSERT_TRUE(got) << got.error().Message();
    // XML itself knows only five named entities, so the HTML ones have to be supplied: nbsp
    // becomes U+00A0, hellip U+2026 and mdash U+2014. An unknown name is kept as literal text and
    // does not fail the book.
    EXPECT_EQ(FirstParagraph(**got), "a\u00a0b\u2026\u2014&bogus;");
}

TEST_F(PrepareTest, WorkDirectoryOnlyForBooksThatPrepare) {
    auto got = Env().Run(BookText(Description(), kPlainBody));
    ASSERT_TRUE(got) << got.error().Message();
    const fs::path dir = (*got)->WorkDir;
    EXPECT_EQ(dir.parent_path(), tmp_);
    EXPECT_THAT(dir.filename().string(), StartsWith("zevo-"));
    ASSERT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::is_empty(dir));  // nothing is written without a debug report
    // Removed by hand so that the WorkDirs check at the end sees only what the failing books
    // leave.
    fs::remove_all(dir);

    // The prefixes tell two stages apart. An unclosed paragraph is not well-formed XML and fails
    // on reading; a colspan that is not a number is well-formed and fails only when the book model
    // is built.
    struct Case {
        std::string text, prefix;
    } failing[] = {
        {BookText(Description(), "<body><section><p>unclosed</section></body>"), "unable to read FB2: "},
        {BookText(Description(), "<body><section><table><tr><td colspan=\"x\">c</td></tr></table></section></body>"),
         "unable to parse FB2: "},
    };
    for (const auto& tc : failing) {
        auto bad = Env().Run(tc.text);
        ASSERT_FALSE(bad);
        EXPECT_THAT(bad.error().Message(), StartsWith(tc.prefix));
    }
    // 1100 sections inside one another are well-formed, yet such depth is refused on reading,
    // before the model is built.
    std::string deep;
    for (int i = 0; i < 1100; ++i) deep += "<section>";
    for (int i = 0; i < 1100; ++i) deep += "</section>";
    auto bad = Env().Run(BookText(Description(), "<body>" + deep + "</body>"));
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().Message(), StartsWith("unable to read FB2: "));
    EXPECT_TRUE(WorkDirs().empty());
}

TEST_F(PrepareTest, ContextAndEnvironment) {
    std::stop_source stop;
    // The stop is requested before Prepare is called, so the outcome does not depend on timing.
    stop.request_stop();
    common::Context canceled = Env().Ctx();
    canceled.stop = stop.get_token();
    auto got = Prepare(canceled, Input(BookText(Description(), kPlainBody)), common::OutputFmtEpub2, {});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(common::ErrCanceled()));
    // The message has to be the plain one too: cancellation comes back without the "unable to ..."
    // text that other failures carry.
    EXPECT_EQ(got.error().Message(), common::ErrCanceled().Message());

    // A context without the local environment is a mistake in the calling program, so it ends in a
    // panic and not in an error result. The failure line after the call is reached only if no
    // panic was thrown.
    try {
        (void)Prepare(common::Context{}, Input(BookText(Description(), kPlainBody)), common::OutputFmtEpub2, {});
        ADD_FAILURE() << "no panic";
    } catch (const common::Panic& p) {
        EXPECT_EQ(p.Message(), "localenv not found in context");
    }
    EXPECT_TRUE(WorkDirs().empty());
}

namespace {

// Lists the entry names in archive order. If the archive does not open, the test is marked as
// failed and the list is empty, so callers need no check of their own.
std::vector<std::string> ZipNames(const std::string& path) {
    std::vector<std::string> names;
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (za == nullptr) {
        ADD_FAILURE() << "zip_open " << path << ": " << err;
        return names;
    }
    // Names are copied into strings because libzip owns the originals, which do not outlive
    // zip_close.
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) names.emplace_back(zip_get_name(za, i, 0));
    zip_close(za);
    return names;
}

}  // namespace

TEST_F(PrepareTest, DebugReportGetsTheDumps) {
    auto rpt = report::Report::Prepare((tmp_ / "report.zip").string());
    ASSERT_TRUE(rpt) << rpt.error().Message();
    // Having a report in the environment is what turns the dumps on; SettingsByFormat runs without
    // one and expects Debug to be false.
    Env().Env().Rpt = std::move(*rpt);

    // A valid id is kept as it is, so the folder names inside the archive can be predicted below.
    const std::string id = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";
    std::string book =
        Declared("windows-1251", "",
                 BookText(Description("", id), "<body><section id=\"s\"><p>\xD2\xE5\xEA\xF1\xF2</p></section></body>"));
    auto got = Env().Run(book);
    ASSERT_TRUE(got) << got.error().Message();
    const Content& c = **got;
    EXPECT_TRUE(c.Debug);
    const fs::path dir = c.WorkDir;
    const std::string copy = ReadFileBytes(dir / "book.fb2");
    // The copy is what the tree is: UTF-8, and says so.
    EXPECT_THAT(copy, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_THAT(copy, HasSubstr("<p>Текст</p>"));
    EXPECT_THAT(ReadFileBytes(dir / "book.pristine.txt"), StartsWith("FictionBook\n"));
    // The prepared dump is the same text as Content::String(), so it shows the book as the writers
    // receive it.
    EXPECT_EQ(ReadFileBytes(dir / "book.prepared.txt"), c.String());
    // Exactly 0644; the mask leaves out the special bits such as set-user-id.
    EXPECT_EQ(fs::status(dir / "book.prepared.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // A second book with the same id converts too, under a name of its own.
    auto again = Env().Run(book);
    ASSERT_TRUE(again) << again.error().Message();

    // The archive is read back only after the report is closed.
    ASSERT_TRUE(Env().Env().Rpt.Close());
    auto names = ZipNames((tmp_ / "report.zip").string());
    // The first book's files sit under "zevo-<id>/" and the second's under "zevo-<id>-" with
    // something added. One hit for each shows that the second book neither replaced the first nor
    // was dropped.
    int first = 0, second = 0;
    for (const auto& n : names) {
        if (n == "zevo-" + id + "/book.fb2")
            ++first;
        else if (n.starts_with("zevo-" + id + "-") && n.ends_with("/book.prepared.txt"))
            ++second;
    }
    EXPECT_EQ(first, 1) << ::testing::PrintToString(names);
    EXPECT_EQ(second, 1) << ::testing::PrintToString(names);
}

TEST_F(PrepareTest, SettingsByFormat) {
    Doc().PageMap.Size = 1000;
    Doc().PageMap.AdobeDE = true;
    Doc().Footnotes.MoreParagraphs = "(more)";
    // Set for all rows, so a false in the ebook column comes from the format and not from the
    // switch. The ASIN is passed on whatever the format.
    Env().Env().KindleEbook = true;
    Env().Env().KindleASIN = "B000000000";
    // Page size is 1000 with the page map on and 0 with it off. AdobeDE survives only for EPUB 2
    // and KEPUB, and needs the page map: the last row loses it although the switch is on. The
    // ebook flag holds for KFX and AZW8, the splitter for the two KEPUB formats.
    struct Case {
        common::OutputFmt format;
        bool pageMap;
        std::int64_t pageSize;
        bool adobe, ebook, splitter;
    } cases[] = {
        {common::OutputFmtEpub2, true, 1000, true, false, false},
        {common::OutputFmtKepub, true, 1000, true, false, true},
        {common::OutputFmtEpub3, true, 1000, false, false, false},
        {common::OutputFmtKepub3, true, 1000, false, false, true},
        {common::OutputFmtPdf, true, 1000, false, false, false},
        {common::OutputFmtKfx, true, 1000, false, true, false},
        {common::OutputFmtAzw8, false, 0, false, true, false},
        {common::OutputFmtEpub2, false, 0, false, false, false},
    };
    for (const auto& tc : cases) {
        Doc().PageMap.Enable = tc.pageMap;
        auto got = Env().Run(BookText(Description(), kPlainBody), tc.format);
        ASSERT_TRUE(got) << got.error().Message();
        const Content& c = **got;
        const std::string name = common::String(tc.format);
        EXPECT_EQ(c.OutputFormat, tc.format);
        EXPECT_EQ(c.PageSize, tc.pageSize) << name;
        EXPECT_EQ(c.AdobeDE, tc.adobe) << name;
        EXPECT_EQ(c.KindleEbook, tc.ebook) << name;
        EXPECT_EQ(static_cast<bool>(c.Splitter), tc.splitter) << name;
        EXPECT_EQ(c.ASIN, "B000000000") << name;
        EXPECT_EQ(c.SrcName, "book.fb2");
        EXPECT_EQ(c.MoreParaStr, "(more)");
        EXPECT_EQ(c.BacklinkTemplate, Doc().Footnotes.BacklinkTemplate);
        EXPECT_EQ(c.FootnoteLabelTemplate, Doc().Footnotes.LabelTemplate);
        EXPECT_EQ(c.FootnotesMode, Doc().Footnotes.Mode);
        EXPECT_EQ(c.ScreenWidth, Doc().Images.Screen.Width);
        EXPECT_EQ(c.ScreenHeight, Doc().Images.Screen.Height);
        EXPECT_FALSE(c.Debug);
        // A writer state over the prepared book starts empty.
        const WriterState st(c);
        EXPECT_TRUE(st.BackLinkIndex.empty());
        EXPECT_TRUE(st.PageMapIndex.empty());
        EXPECT_TRUE(st.UsedImageIDs.empty());
        EXPECT_EQ(st.TotalPages, 0);
        EXPECT_FALSE(st.PageTrackingEnabled);
        EXPECT_NE(c.Book, nullptr);  // the model; the element tree it was read from is gone
    }
}

// The setting is read again for each book, so switching it between two runs in the same
// environment takes effect.
TEST_F(PrepareTest, HyphenatorOnlyWhenAsked) {
    Doc().InsertSoftHyphen = false;
    auto got = Env().Run(BookText(Description(), kPlainBody));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_FALSE((*got)->Hyphen);
    Doc().InsertSoftHyphen = true;
    got = Env().Run(BookText(Description(), kPlainBody));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_TRUE((*got)->Hyphen);
}

// Releasing the bodies takes what a writer reads only while it walks the book, keeps
// what it reads afterwards, and leaves records held elsewhere alive.
TEST_F(PrepareTest, ReleaseBodiesKeepsWhatWritersReadAfterwards) {
    // Holds something of each kind the release has to deal with: a title, a link to a note, a
    // table, an image and a notes body.
    const std::string bodies =
        "<body><title><p>Book</p></title><section id=\"s1\"><p>See <a l:href=\"#n1\">1</a>.</p>"
        "<table id=\"t1\"><tr><td>cell</td></tr></table><image l:href=\"#pic\"/></section></body>"
        "<body name=\"notes\"><section id=\"n1\"><p>Note.</p></section></body>";
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>";
    auto got = Env().Run(BookText(Description(), bodies,
                                  "<binary id=\"pic\" content-type=\"image/svg+xml\">" +
                                      common::base64::Encode(svg) + "</binary>"));
    ASSERT_TRUE(got) << got.error().Message();
    Content& c = **got;
    // These checks come first because the ones after the release expect empty containers, which
    // would prove nothing had they been empty from the start.
    ASSERT_EQ(c.Book->Bodies.size(), 2u);
    ASSERT_FALSE(c.Book->Binaries.empty());
    ASSERT_FALSE(c.IDsIndex.empty());
    // A copy and not a reference, so that it can be compared with the index after the release.
    const auto footnotes = c.FootnotesIndex;
    ASSERT_EQ(footnotes.size(), 1u);
    const std::size_t images = c.ImagesIndex.size();
    // Item 1 is the table: the paragraph is item 0 and the image item 2. This second owner stands
    // for a record that other code still holds.
    fb2::Ptr<const fb2::Table> held = c.Book->Bodies[0].Sections[0].Content[1].Table();
    ASSERT_NE(held, nullptr);

    c.ReleaseBodies();

    ASSERT_EQ(c.Book->Bodies.size(), 2u);  // the bodies stay, empty, with their kinds
    for (const fb2::Body& body : c.Book->Bodies) {
        EXPECT_TRUE(body.Sections.empty());
        EXPECT_EQ(body.Title, nullptr);
    }
    // A writer can still tell the notes body from the main one once the contents are gone.
    EXPECT_TRUE(c.Book->Bodies[1].Footnotes());
    EXPECT_TRUE(c.Book->Binaries.empty());
    EXPECT_TRUE(c.IDsIndex.empty());
    EXPECT_EQ(c.FootnotesIndex, footnotes);
    EXPECT_EQ(c.ImagesIndex.size(), images);
    EXPECT_EQ(c.Book->Description.TitleInfo.BookTitle.Value, "Test");
    // Reads through the pointer kept from before: the release may drop the book's own reference
    // but must not destroy or empty a table that someone else shares.
    EXPECT_EQ(held->Rows[0].Cells[0].AsPlainText(), "cell");
}

// The ids stay only for the writers that read them (the EPUB ones); the others get the
// book without them, and with the same notes.
TEST_F(PrepareTest, IDsKeptOnlyForTheEPUBWriters) {
    // Has ids on a section and on a paragraph, since both kinds go into the index, and a linked
    // note to show that the notes index does not depend on it.
    const std::string bodies =
        "<body><section id=\"s1\"><p id=\"p1\">See <a l:href=\"#n1\">1</a>.</p></section></body>"
        "<body name=\"notes\"><section id=\"n1\"><p>Note.</p></section></body>";
    const struct {
        common::OutputFmt format;
        bool keepsIDs;
    } cases[] = {
        {common::OutputFmtEpub2, true}, {common::OutputFmtEpub3, true}, {common::OutputFmtKepub, true},
        {common::OutputFmtKepub3, true}, {common::OutputFmtKfx, false}, {common::OutputFmtAzw8, false},
        {common::OutputFmtPdf, false},  {common::OutputFmtTxt, false},  {common::OutputFmtMd, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(common::String(tc.format));
        auto got = Env().Run(BookText(Description(), bodies), tc.format);
        ASSERT_TRUE(got) << got.error().Message();
        const Content& c = **got;
        EXPECT_EQ(c.IDsIndex.contains("s1"), tc.keepsIDs);
        EXPECT_EQ(c.IDsIndex.contains("p1"), tc.keepsIDs);
        EXPECT_EQ(c.IDsIndex.empty(), !tc.keepsIDs);
        EXPECT_TRUE(c.FootnotesIndex.contains("n1"));
    }
}

// A part let go takes only itself: a section's place in its body's list goes to an empty
// section, the other sections and bodies stay whole, a record held elsewhere lives on,
// and a part out of range is left alone.
TEST_F(PrepareTest, ReleaseBodyPartTakesOnlyThatPart) {
    const std::string bodies =
        "<body><title><p>Book</p></title><epigraph><p>Said.</p></epigraph><section id=\"s1\"><p>One.</p>"
        "<table><tr><td>cell</td></tr></table></section><section id=\"s2\"><p>Two.</p></section></body>"
        "<body name=\"notes\"><section id=\"n1\"><p>Note.</p></section></body>";
    auto got = Env().Run(BookText(Description(), bodies));
    ASSERT_TRUE(got) << got.error().Message();
    Content& c = **got;
    // A reference into the list of bodies, used across all the releases below; it stays valid
    // because releasing a part does not resize that list.
    fb2::Body& main = c.Book->Bodies[0];
    ASSERT_EQ(main.Sections.size(), 2u);
    fb2::Ptr<const fb2::Table> held = main.Sections[0].Content[1].Table();
    ASSERT_NE(held, nullptr);
    // Taken before any release, as the reference for the parts that must not change.
    const std::string two = main.Sections[1].AsPlainText();
    const std::string note = c.Book->Bodies[1].Sections[0].AsPlainText();
    ASSERT_FALSE(two.empty());

    // The pair is body index, then section index: here the first section of the main body.
    c.ReleaseBodyPart({0, 0});
    // The list keeps its length, so section 1 is still found at index 1 and a writer can go on
    // counting while it releases what it has passed.
    ASSERT_EQ(main.Sections.size(), 2u);
    EXPECT_TRUE(main.Sections[0].ID.empty());
    EXPECT_TRUE(main.Sections[0].Content.empty());
    EXPECT_EQ(main.Sections[1].ID, "s2");
    EXPECT_EQ(main.Sections[1].AsPlainText(), two);
    EXPECT_NE(main.Title, nullptr);
    EXPECT_EQ(held->Rows[0].Cells[0].AsPlainText(), "cell");

    // kBodyHead in place of a section index means what stands before the sections: the title and
    // the epigraphs.
    c.ReleaseBodyPart({0, Content::BodyPart::kBodyHead});
    EXPECT_EQ(main.Title, nullptr);
    EXPECT_TRUE(main.Epigraphs.empty());
    EXPECT_EQ(main.Sections[1].ID, "s2");

    // Both are one past the end: the main body has sections 0 and 1, and the book has bodies 0 and
    // 1.
    c.ReleaseBodyPart({0, 2});
    c.ReleaseBodyPart({2, 0});
    EXPECT_EQ(main.Sections[1].ID, "s2");
    EXPECT_EQ(c.Book->Bodies[1].Sections[0].AsPlainText(), note);
}
