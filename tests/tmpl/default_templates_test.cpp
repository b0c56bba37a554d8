// The shipped name, title, author, back-link and label templates over records shaped like
// the book data they are given.
#include <gtest/gtest.h>

#include "config/config.h"
#include "tmpl/template.h"

namespace zevo::tmpl {
namespace {

// The shipped defaults, from the built-in configuration.
const config::Config& Builtin() {
    // The lambda runs on the first call only, so the configuration is loaded once and shared by
    // the tests. A load failure is therefore reported in whichever test happens to call first.
    static const config::Config cfg = [] {
        auto c = config::LoadConfiguration("");
        EXPECT_TRUE(c) << c.error().Message();
        // After a failed load a default-constructed configuration is kept, so later calls still
        // get an object to read from instead of dereferencing an empty result.
        return c ? *c : config::Config{};
    }();
    return cfg;
}
// The pointers returned by these accessors point into the static configuration, so they stay valid
// between calls and need no copy.
const char* OutputNameTemplate() { return Builtin().Document.OutputNameTemplate.c_str(); }
const char* TitleTemplate() { return Builtin().Document.Metainformation.TitleTemplate.c_str(); }
const char* CreatorNameTemplate() { return Builtin().Document.Metainformation.CreatorNameTemplate.c_str(); }
const char* AuthorsTemplate() { return Builtin().Document.TOCPage.AuthorsTemplate.c_str(); }
const char* BacklinkTemplate() { return Builtin().Document.Footnotes.BacklinkTemplate.c_str(); }
const char* LabelTemplate() { return Builtin().Document.Footnotes.LabelTemplate.c_str(); }

// Every part defaults to an empty string, so a case can list leading parts and leave out the rest.
struct Person {
    const char* first = "";
    const char* middle = "";
    const char* last = "";
    const char* nick = "";
};

// All four fields are set even when empty, because a template that reads a field the record lacks
// fails with an error, as the last test here shows.
Value Author(const Person& p) {
    return Record("fb2.Author")
        .Field("FirstName", p.first)
        .Field("MiddleName", p.middle)
        .Field("LastName", p.last)
        .Field("Nickname", p.nick);
}

// In the cases below parent is -1 or the position of another series in the same list.
struct Series {
    const char* name;
    int number;
    int parent;
};

// Only authors, language, title and series vary between cases; the other fields are fixed so that
// a difference in the output comes from the arguments.
Value Metainfo(std::vector<Person> authors, std::string language, std::string title, std::vector<Series> series = {}) {
    List a;
    for (const auto& p : authors) a.push_back(Author(p));
    List s;
    // Order is kept on purpose: the wanted titles depend on which series come first.
    for (const auto& x : series)
        s.push_back(Record("fb2.Series").Field("Name", x.name).Field("Number", x.number).Field("Parent", x.parent));
    return Record("fb2.Metainfo")
        .Field("Context", "output_name_template")
        .Field("Format", "epub2")
        .Field("Title", std::move(title))
        .Field("Series", std::move(s))
        .Field("Language", std::move(language))
        .Field("Date", "2004-05-20")
        .Field("Authors", std::move(a))
        .Field("SourceFile", "book")
        .Field("BookID", "0190a5c2-1f4e-7000-8000-000000000000")
        .Field("Genres", List{"prose_classic"});
}

// Failures use EXPECT because ASSERT cannot return from a function with a result. A broken
// template yields an empty string, so the caller's comparison normally fails as well, next to the
// engine's message.
std::string Expand(const char* text, const char* name, const Value& data) {
    auto t = Parse(name, text, GenericFuncs());
    EXPECT_TRUE(t) << t.error().Message();
    if (!t) return {};
    auto out = t->Execute(data);
    EXPECT_TRUE(out) << out.error().Message();
    return out ? *out : std::string();
}

const Person kPetrov{"Ivan", "", "Petrov"};
const Person kTolstoy{"Lev", "Nikolayevich", "Tolstoy"};

// The first author is written last name first, and further authors shrink to a suffix chosen by
// language: "и др" for "ru", ", et al" for "en". Both slashes become the look-alike "∕", so a
// title cannot add a folder to the output path. The nickname is used when the other parts are
// empty, and without authors the " - " goes too.
TEST(DefaultTemplates, OutputName) {
    struct {
        Value data;
        const char* want;
    } cases[] = {
        {Metainfo({kPetrov, kTolstoy}, "ru", "A/B"), "Petrov Ivan и др - A∕B"},
        {Metainfo({kTolstoy, kPetrov}, "en", "War and Peace"), "Tolstoy Lev Nikolayevich, et al - War and Peace"},
        {Metainfo({kTolstoy}, "ru", "Война и мир"), "Tolstoy Lev Nikolayevich - Война и мир"},
        {Metainfo({{"", "", "", "Nick"}}, "en", "T"), "Nick - T"},
        {Metainfo({{"Ivan", "", "", "Nick"}}, "en", "T"), " Ivan - T"},
        {Metainfo({}, "en", "A\\B/C"), "A∕B∕C"},
    };
    for (const auto& c : cases) EXPECT_EQ(Expand(OutputNameTemplate(), "output_name_template", c.data), c.want);
}

// Series names shrink to upper-case initials, and the double space in "война и  мир" adds no
// letter. Of four series only the first two appear, with the number of the second: "Foundation
// Saga" 1 and "Sub" 2 give "FS/S - 02". Numbers are padded to two digits, and number 0 is left out
// with its dash.
TEST(DefaultTemplates, Title) {
    struct {
        std::vector<Series> series;
        const char* want;
    } cases[] = {
        {{}, "Title"},
        {{{"Foundation Saga", 2, -1}}, "(FS - 02) Title"},
        {{{"Foundation Saga", 1, -1}, {"Sub", 2, 0}, {"Other", 5, -1}, {"Deep", 7, 2}}, "(FS/S - 02) Title"},
        {{{"A b", 3, -1}, {"C", 12, -1}}, "(AB/C - 12) Title"},
        {{{"война и  мир", 0, -1}}, "(ВИМ) Title"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Expand(TitleTemplate(), "title_template", Metainfo({kPetrov}, "ru", "Title", c.series)), c.want);
}

TEST(DefaultTemplates, CreatorNameAndAuthors) {
    // The name parts lie directly in this record, not in an Authors list as in Metainfo, so the
    // creator template handles one person at a time.
    auto creator = [](const Person& p) {
        Value v = Record("fb2.AuthorData")
                      .Field("Context", "creator_name_template")
                      .Field("Format", "epub3")
                      .Field("Index", 0)
                      .Field("FirstName", p.first)
                      .Field("MiddleName", p.middle)
                      .Field("LastName", p.last)
                      .Field("Nickname", p.nick);
        return Expand(CreatorNameTemplate(), "creator_name_template", v);
    };
    EXPECT_EQ(creator(kTolstoy), "Tolstoy Lev Nikolayevich");
    EXPECT_EQ(creator({"", "", "", "Nick"}), "Nick");
    EXPECT_EQ(creator({"Ivan", "", "", "Nick"}), " Ivan");

    // The same people now come out first name first. Petrov has no middle name, which must not
    // leave a double space.
    Value book = Metainfo({kTolstoy, {"Ivan", "", "Petrov"}, {"", "", "", "nick"}}, "ru", "T");
    EXPECT_EQ(Expand(AuthorsTemplate(), "authors_template", book), "Lev Nikolayevich Tolstoy, Ivan Petrov, nick");
}

// ChapterTitle is fixed to "Part", which no wanted text contains, so a template that took the
// chapter instead of the section would be noticed.
Value BackLink(const char* format, int page, int location, const char* section) {
    return Record("content.BackLinkRef")
        .Field("Context", "backlink_template")
        .Field("RefID", "ref-n1-1")
        .Field("TargetID", "n1")
        .Field("RefNumber", 1)
        .Field("Filename", "index00001.xhtml")
        .Field("Href", "index00001.xhtml#ref-n1-1")
        .Field("Format", format)
        .Field("PageNumber", page)
        .Field("LocationNumber", location)
        .Field("ChapterTitle", "Part")
        .Field("SectionTitle", section);
}

// Zero means that no number is known. For "kfx" a location wins over a page: 3 and 7 give "loc 7".
// Without a usable number the section title is shown, then "<" if that is empty, but "pdf" goes
// straight to "<". The no-break space keeps word and number on one line.
TEST(DefaultTemplates, Backlink) {
    struct {
        Value data;
        const char* want;
    } cases[] = {
        {BackLink("pdf", 5, 9, "S"), "[page\u00a05]"},
        {BackLink("pdf", 0, 9, "S"), "[<]"},
        {BackLink("kfx", 3, 7, "S"), "[loc\u00a07]"},
        {BackLink("azw8", 3, 0, "S"), "[page\u00a03]"},
        {BackLink("kfx", 0, 0, "Глава 1"), "[Глава 1]"},
        {BackLink("kfx", 0, 0, ""), "[<]"},
        {BackLink("epub2", 4, 7, "S"), "[page\u00a04]"},
        {BackLink("epub3", 0, 7, "Sec"), "[Sec]"},
        {BackLink("kepub", 0, 0, ""), "[<]"},
    };
    for (const auto& c : cases) EXPECT_EQ(Expand(BacklinkTemplate(), "backlink_template", c.data), c.want);
}

Value Footnote(const char* format, int body, int note, const char* body_title, const char* note_title) {
    return Record("fb2.FootnoteData")
        .Field("Context", "label_template")
        .Field("Format", format)
        .Field("BodyNumber", body)
        .Field("NoteNumber", note)
        .Field("BodyTitle", body_title)
        .Field("NoteTitle", note_title);
}

// For "pdf" the label is built from the titles, with spaces around the note title trimmed, and
// falls back to "Notes: 2.3" without them. The other formats use numbers only, and body number 0
// is dropped, so 0 and 5 give "5".
TEST(DefaultTemplates, Label) {
    struct {
        Value data;
        const char* want;
    } cases[] = {
        {Footnote("pdf", 0, 3, "Примечания", " Сноска о войне "), "Примечания: Сноска о войне"},
        {Footnote("pdf", 0, 12, "Примечания", " 12 "), "Примечания: 12"},
        {Footnote("pdf", 2, 3, "", ""), "Notes: 2.3"},
        {Footnote("epub3", 0, 5, "Notes", "Five"), "5"},
        {Footnote("kfx", 2, 5, "Notes", "Five"), "2.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(Expand(LabelTemplate(), "label_template", c.data), c.want);
}

// Column 3 is the zero-based offset of the dot in "{{ .Missing }}", and the type in the message is
// the name given to the record in Metainfo.
TEST(DefaultTemplates, MissingFieldNamesTheTemplate) {
    auto t = Parse("output_name_template", "{{ .Missing }}", GenericFuncs());
    ASSERT_TRUE(t);
    auto out = t->Execute(Metainfo({}, "en", "T"));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Message(),
              "template: output_name_template:1:3: executing \"output_name_template\" at <.Missing>: "
              "can't evaluate field Missing in type fb2.Metainfo");
}

}  // namespace
}  // namespace zevo::tmpl
