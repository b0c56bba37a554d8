// Templates over book metadata: the built-in templates on small books, the data each
// kind of template sees, and the errors.
#include <gtest/gtest.h>

#include "config/config.h"
#include "fb2/templates.h"
#include "fb2/testing.h"

using namespace zevo;
using namespace zevo::fb2;
using common::OutputFmt;
using fb2::testing::ParseText;

namespace {

// The configuration is loaded on the first call and kept in a static, so a reference to one of its
// templates stays valid for the whole run. A load that fails records a test failure and leaves an
// empty Config, and the tests then go on with that.
const config::DocumentConfig& Defaults() {
    static const config::Config cfg = [] {
        auto c = config::LoadConfiguration("");
        EXPECT_TRUE(c) << (c ? "" : c.error().Message());
        return c ? *c : config::Config{};
    }();
    return cfg.Document;
}

// Puts the given title-info and bodies into a minimal book whose id is b-1. ParseText also reads
// the text ahead and compares both results, so a book built here checks the reader too. A failed
// read gives an empty book, not null, so callers can dereference the result at once.
std::unique_ptr<FictionBook> Book(const std::string& titleInfo, const std::string& bodies = "<body/>") {
    auto p = ParseText("<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>" + titleInfo +
                       "</title-info><document-info><id>b-1</id></document-info></description>" + bodies +
                       "</FictionBook>");
    EXPECT_TRUE(p.book) << (p.book ? "" : p.book.error().Message());
    return p.book ? std::move(*p.book) : std::make_unique<FictionBook>();
}

// A part passed as an empty string leaves its element out entirely, so an author can be built with
// a nickname and no name elements. The text goes in unescaped and must already be valid XML
// content.
std::string AuthorXML(const std::string& first, const std::string& last, const std::string& middle = "",
                   const std::string& nick = "") {
    std::string a = "<author>";
    if (!first.empty()) a += "<first-name>" + first + "</first-name>";
    if (!middle.empty()) a += "<middle-name>" + middle + "</middle-name>";
    if (!last.empty()) a += "<last-name>" + last + "</last-name>";
    if (!nick.empty()) a += "<nickname>" + nick + "</nickname>";
    return a + "</author>";
}

// A failed expansion records the error and returns a marker text, so the caller's comparison fails
// as well and the remaining cases still run.
std::string Meta(const FictionBook& b, const std::string& field, const std::string& text,
                 OutputFmt f = common::OutputFmtEpub2, const std::string& src = "dir/book.fb2") {
    auto r = ExpandTemplateMetainfo(b, field, text, src, f);
    EXPECT_TRUE(r) << (r ? "" : r.error().Message());
    return r.value_or("<error>");
}

}  // namespace

TEST(MetaTemplates, DefaultOutputName) {
    const std::string& t = Defaults().OutputNameTemplate;
    struct Case {
        std::string titleInfo, want;
    };
    // The slash and the backslash in a title both come out as the look-alike ∕, so a title cannot
    // add a directory level to the output name. The book language picks the wording for further
    // authors: "и др" for ru, ", et al" for en. With no author the " - " separator goes too.
    const Case cases[] = {
        {AuthorXML("Ivan", "Petrov") + AuthorXML("Anna", "Sidorova") + "<book-title>A/B</book-title><lang>ru</lang>",
         "Petrov Ivan и др - A∕B"},
        {AuthorXML("Ivan", "Petrov") + AuthorXML("Anna", "Sidorova") + "<book-title>A\\B</book-title><lang>en</lang>",
         "Petrov Ivan, et al - A∕B"},
        {AuthorXML("Lev", "Tolstoy", "Nikolaevich") + "<book-title>War</book-title>", "Tolstoy Lev Nikolaevich - War"},
        {AuthorXML("", "", "", "nick") + "<book-title>War</book-title>", "nick - War"},
        {"<book-title>Untitled author</book-title>", "Untitled author"},
    };
    for (const auto& c : cases) EXPECT_EQ(Meta(*Book(c.titleInfo), "output_name_template", t), c.want) << c.titleInfo;
}

TEST(MetaTemplates, DefaultTitleAuthorsAndCreator) {
    const auto& d = Defaults();
    struct Case {
        std::string seqs, want;
    };
    // The prefix takes the initials of the first two series in document order, nested or side by
    // side, and the number of the second. In the third case Foundation Saga 2 and Second 12 give
    // "FS/S - 12", and Other is left out. Initials are capitalised, so "A b" gives AB, and numbers
    // are padded to two digits. A series without a number drops the " - " part.
    const Case titles[] = {
        {"", "T"},
        {"<sequence name=\"Foundation Saga\" number=\"2\"/>", "(FS - 02) T"},
        {"<sequence name=\"Foundation Saga\" number=\"2\"><sequence name=\"Second\" number=\"12\"/></sequence>"
         "<sequence name=\"Other\" number=\"5\"/>",
         "(FS/S - 12) T"},
        {"<sequence name=\"Foundation Saga\"/>", "(FS) T"},
        {"<sequence name=\"A b\" number=\"1\"/><sequence name=\"Cd\" number=\"3\"/>", "(AB/C - 03) T"},
    };
    for (const auto& c : titles)
        EXPECT_EQ(Meta(*Book(c.seqs + "<book-title>T</book-title>"), "title_template", d.Metainformation.TitleTemplate),
                  c.want)
            << c.seqs;

    // The same two authors serve both name orders: the contents template puts the first name
    // first, the creator template the last name. An author with only a nickname is shown by it in
    // either.
    auto book = Book(AuthorXML("Ivan", "Petrov", "Ivanovich") + AuthorXML("", "", "", "Nick") + "<book-title>T</book-title>");
    EXPECT_EQ(Meta(*book, "authors_template", d.TOCPage.AuthorsTemplate), "Ivan Ivanovich Petrov, Nick");

    // One compiled template serves every author.
    auto creator = CompileMetaTemplate("creator_name_template", d.Metainformation.CreatorNameTemplate);
    ASSERT_TRUE(creator) << creator.error().Message();
    // The reference points into the book, so the book must stay alive through the expansions
    // below.
    const auto& authors = book->Description.TitleInfo.Authors;
    EXPECT_EQ(ExpandTemplateAuthorName(*book, *creator, common::OutputFmtEpub2, 0, authors[0]).value_or("<error>"),
              "Petrov Ivan Ivanovich");
    EXPECT_EQ(ExpandTemplateAuthorName(*book, *creator, common::OutputFmtEpub2, 1, authors[1]).value_or("<error>"),
              "Nick");
    // This overload takes the template text itself instead of a compiled template. The field name
    // becomes .Context and the number passed becomes .Index as it is: 7 is printed although the
    // author stands at position 0.
    EXPECT_EQ(ExpandTemplateAuthorName(*book, "creator_name_template", "{{ .Context }}/{{ .Index }}/{{ .Format }}",
                                       common::OutputFmtKfx, 7, authors[0])
                  .value_or("<error>"),
              "creator_name_template/7/kfx");
}

TEST(MetaTemplates, DefaultFootnoteLabel) {
    // The empty first body takes index 0, so the notes are Bodies[1]. One note has a numeric title
    // and the other a worded one, because the PDF label treats them differently.
    auto book = Book("<book-title>T</book-title>",
                     "<body/><body name=\"notes\"><section id=\"n1\"><title><p>3</p></title><p>x</p></section>"
                     "<section id=\"n2\"><title><p>Source</p></title><p>y</p></section></body>");
    const std::string& t = Defaults().Footnotes.LabelTemplate;
    const Body& notes = book->Bodies[1];
    struct Case {
        OutputFmt format;
        std::int64_t body, note;
        int section;
        std::string want;
    };
    // Outside PDF the label is built from numbers: body 0 gives the note number alone, while body
    // 2 with note 14 gives "2.14". PDF uses the body name and leaves the body number out. Section
    // 0 is titled 3 but passed as note 1, so "notes: 1" shows that the printed number is the
    // note's own.
    const Case cases[] = {
        {common::OutputFmtEpub2, 0, 1, 0, "1"},
        {common::OutputFmtKfx, 1, 1, 0, "1.1"},
        {common::OutputFmtEpub3, 2, 14, 0, "2.14"},
        {common::OutputFmtPdf, 0, 1, 0, "notes: 1"},      // a numeric note title gives the label
        {common::OutputFmtPdf, 2, 3, 1, "notes: Source"},  // a worded one is kept
    };
    auto compiled = CompileMetaTemplate("label_template", t);
    ASSERT_TRUE(compiled) << compiled.error().Message();
    for (const auto& c : cases) {
        auto r = ExpandTemplateFootnoteLabel(*book, *compiled, c.format, c.body, c.note, &notes,
                                             &notes.Sections[static_cast<std::size_t>(c.section)]);
        EXPECT_EQ(r.value_or("<error>"), c.want) << c.body << "." << c.note;
    }
    // Without a body and a section the PDF label still has to be usable: a fixed "Notes" stands in
    // for the body name and the note number for the title.
    auto bare = ExpandTemplateFootnoteLabel(*book, *compiled, common::OutputFmtPdf, 0, 4, nullptr, nullptr);
    EXPECT_EQ(bare.value_or("<error>"), "Notes: 4");
}

TEST(MetaTemplates, BookData) {
    // The series become a flat list in which Parent is the index of the enclosing entry, or -1 at
    // the top: B lies in A, so its parent is 0. A missing number reads as 0. The sequence without
    // a name is dropped together with D inside it, so E follows B directly.
    auto book = Book(AuthorXML("Ivan", "Petrov") + "<genre>sf</genre><genre>prose</genre><book-title>T</book-title>"
                     "<date value=\"2010-05-01+03:00\">May</date><lang>en-us</lang>"
                     "<sequence name=\"A\" number=\"3\"><sequence name=\"B\"/></sequence>"
                     "<sequence><sequence name=\"D\" number=\"1\"/></sequence><sequence name=\"E\"/>");
    const std::string t =
        "{{ .Context }}|{{ .Format }}|{{ .Language }}|{{ .Date }}|{{ .SourceFile }}|{{ .BookID }}|"
        "{{ range .Series }}[{{ .Name }} {{ .Number }} {{ .Parent }}]{{ end }}|{{ join \",\" .Genres }}|"
        "{{ (index .Authors 0).LastName }}";
    EXPECT_EQ(Meta(*book, "title_template", t, common::OutputFmtKepub3, "/books/War and Peace.fb2"),
              "title_template|kepub3|en-US|2010-05-01|War and Peace|b-1|[A 3 -1][B 0 0][E 0 -1]|sf,prose|Petrov");

    // Without a date, with a date only shown, with a format that has no name.
    EXPECT_EQ(Meta(*Book("<book-title>T</book-title>"), "f", "[{{ .Date }}]"), "[]");
    // When the value attribute is not a date, the element's text is used with its outer spaces
    // trimmed.
    EXPECT_EQ(Meta(*Book("<date value=\"bad\"> 2004 </date>"), "f", "{{ .Date }}"), "2004");
    EXPECT_EQ(Meta(*book, "f", "{{ .Format }}", static_cast<OutputFmt>(42)), "OutputFmt(42)");
    // Output is returned exactly as produced.
    EXPECT_EQ(Meta(*book, "f", "  {{- \" \" }}  "), "   ");
}

TEST(MetaTemplates, SourceFileStem) {
    // Only the last extension of the last path component is cut: "a.b.fb2" keeps "a.b", and the
    // dot in "dir.x" does not count. A name that is nothing but an extension gives an empty stem.
    const std::pair<std::string, std::string> cases[] = {
        {"/books/War and Peace.fb2", "War and Peace"}, {"book.fb2", "book"}, {"a.b.fb2", "a.b"},
        {"README", "README"}, {".fb2", ""}, {"dir.x/name", "name"}, {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(SourceFileStem(in), want) << in;
}

TEST(MetaTemplates, FootnoteTitles) {
    // The bodies cover the sources of a title in turn: index 1 has a name but no title, index 2 a
    // title but no name, index 3 neither. The emphasis inside the note title checks that nested
    // markup is flattened to plain text.
    auto book = Book("", "<body/><body name=\"notes\"><section id=\"n\"><title><p>Note <emphasis>one</emphasis></p>"
                         "</title></section></body><body><title><p>Named</p></title></body><body/>");
    const std::string t = "{{ .BodyTitle }}|{{ .NoteTitle }}|{{ .BodyNumber }}.{{ .NoteNumber }}";
    auto label = [&](const Body* b, const Section* s) {
        return ExpandTemplateFootnoteLabel(*book, "label_template", t, common::OutputFmtEpub2, 2, 5, b, s)
            .value_or("<error>");
    };
    const Body& notes = book->Bodies[1];
    // A null body gives an empty title, unlike a body that exists without name and title, which
    // gives "[No Title]" below.
    EXPECT_EQ(label(nullptr, nullptr), "||2.5");
    EXPECT_EQ(label(&notes, &notes.Sections[0]), "notes|Note one|2.5");
    EXPECT_EQ(label(&book->Bodies[2], nullptr), "Named||2.5");
    EXPECT_EQ(label(&book->Bodies[3], nullptr), "[No Title]||2.5");
}

TEST(MetaTemplates, Errors) {
    auto book = Book("<book-title>T</book-title>");
    // The action is left unclosed, so the text fails before any data is looked at. The field name
    // appears twice in the message: once in the prefix and once as the engine's name for the
    // template.
    auto parse = ExpandTemplateMetainfo(*book, "output_name_template", "{{ .Title", "b.fb2", common::OutputFmtEpub2);
    ASSERT_FALSE(parse);
    EXPECT_TRUE(parse.error().Message().starts_with("unable to parse template field output_name_template: template: "
                                                    "output_name_template:1:"))
        << parse.error().Message();
    // The added prefix must not hide the kind of error from callers that ask for it.
    EXPECT_TRUE(tmpl::IsParseError(parse.error()));

    // An execution failure is the engine's own error, unwrapped.
    auto exec = ExpandTemplateMetainfo(*book, "title_template", "{{ .Missing }}", "b.fb2", common::OutputFmtEpub2);
    ASSERT_FALSE(exec);
    EXPECT_TRUE(exec.error().Message().starts_with("template: title_template:1:")) << exec.error().Message();
    EXPECT_TRUE(tmpl::IsExecError(exec.error()));

    // Footnote templates see BodyTitle and NoteTitle but no Title, so this fails on the field. The
    // null body and section are not the cause, as known fields expand with them.
    auto note = ExpandTemplateFootnoteLabel(*book, "label_template", "{{ .Title }}", common::OutputFmtEpub2, 0, 1,
                                            nullptr, nullptr);
    EXPECT_FALSE(note);
}
