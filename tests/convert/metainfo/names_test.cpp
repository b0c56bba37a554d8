// Person names: the default name, the creator-name template (built-in, blank, failing)
// and transliteration.
#include <gtest/gtest.h>

#include "config/config.h"
#include "convert/metainfo/metainfo.h"

using namespace zevo;
using namespace zevo::convert::metainfo;
using common::OutputFmtEpub2;

namespace {

// The nickname is empty unless a case passes one, so most people here have none to fall back on.
fb2::Author Person(std::string first, std::string middle, std::string last, std::string nick = "") {
    fb2::Author a;
    a.FirstName = std::move(first);
    a.MiddleName = std::move(middle);
    a.LastName = std::move(last);
    a.Nickname = std::move(nick);
    return a;
}

// Loads the configuration for an empty path on the first call and keeps it in a static, so the
// returned reference stays valid for every later test. If loading fails, the failure is recorded
// against the test that called first and a default-constructed configuration is handed out, which
// lets that test run on without dereferencing a missing value.
const config::MetainformationConfig& Defaults() {
    static const config::Config cfg = [] {
        auto c = config::LoadConfiguration("");
        EXPECT_TRUE(c) << (c ? "" : c.error().Message());
        return c ? *c : config::Config{};
    }();
    return cfg.Document.Metainformation;
}

// Sets just the template and the transliteration flag; everything else keeps the struct's
// defaults, so a case depends on nothing from the loaded configuration.
config::MetainformationConfig WithTemplate(std::string text, bool transliterate = false) {
    config::MetainformationConfig m;
    m.CreatorNameTemplate = std::move(text);
    m.Transliterate = transliterate;
    return m;
}

std::string ErrorText(const PersonNameResult& r) { return r.error ? r.error->Message() : ""; }

}  // namespace

// The nickname counts only when all three names are empty: a lone last name "Marn" wins over "IM".
// It is trimmed too, " IM " giving "IM", and a person with nothing filled in gives an empty name.
TEST(DefaultPersonName, NamesThenNickname) {
    struct Case {
        fb2::Author person;
        std::string want;
    };
    const Case cases[] = {
        {Person("Ivo", "", "Marn", "IM"), "Ivo Marn"},
        {Person("Ivo", "Petar", "Marn"), "Ivo Petar Marn"},
        {Person("", "", "Marn", "IM"), "Marn"},
        {Person("", "", "", " IM "), "IM"},
        {Person("", "", ""), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DefaultPersonName(c.person), c.want) << c.want;
}

// The order of the names shows which path was taken: the built-in template puts the last name
// first ("Marn Ivo Petar"), while the default name starts with the first name ("Ivo Marn").
TEST(PersonName, BuiltInTemplateAndWhenItApplies) {
    const fb2::FictionBook book;
    const auto& cfg = Defaults();
    struct Case {
        const fb2::FictionBook* book;
        const config::MetainformationConfig* cfg;
        fb2::Author person;
        std::string want;
    };
    const Case cases[] = {
        {&book, &cfg, Person("Ivo", "Petar", "Marn", "IM"), "Marn Ivo Petar"},
        {&book, &cfg, Person("", "", "", "IM"), "IM"},
        // The template needs both a configuration and a book.
        {nullptr, &cfg, Person("Ivo", "", "Marn"), "Ivo Marn"},
        {&book, nullptr, Person("Ivo", "", "Marn"), "Ivo Marn"},
    };
    for (const auto& c : cases) {
        auto r = PersonName(c.book, c.cfg, OutputFmtEpub2, 0, &c.person);
        EXPECT_EQ(r.name, c.want);
        EXPECT_FALSE(r.error) << ErrorText(r);
    }

    // A null person gives an empty name and no error, even with both a book and a configuration
    // present.
    auto none = PersonName(&book, &cfg, OutputFmtEpub2, 0, nullptr);
    EXPECT_EQ(none.name, "");
    EXPECT_FALSE(none.error);
}

TEST(PersonName, TemplateDataAndBlankResults) {
    const fb2::FictionBook book;
    const fb2::Author ivo = Person("Ivo", "", "Marn");
    struct Case {
        std::string tmpl, want;
    };
    const Case cases[] = {
        // The result is trimmed; index and format reach the template.
        {"  {{ .Index }}/{{ .Format }}: {{ .LastName }}  \n", "3/epub2: Marn"},
        // A blank template text is not used; a blank expansion falls back silently.
        {"", "Ivo Marn"},
        {" \n\t", "Ivo Marn"},
        {"{{ \"  \" }}", "Ivo Marn"},
        {"{{ .Nickname }}", "Ivo Marn"},
    };
    for (const auto& c : cases) {
        auto cfg = WithTemplate(c.tmpl);
        // The index 3 passed here is what the first case expects to see as "3/epub2: Marn".
        auto r = PersonName(&book, &cfg, OutputFmtEpub2, 3, &ivo);
        EXPECT_EQ(r.name, c.want) << c.tmpl;
        EXPECT_FALSE(r.error) << c.tmpl << ": " << ErrorText(r);
    }
}

TEST(PersonName, Transliteration) {
    const fb2::FictionBook book;
    const fb2::Author lev = Person("Лев", "", "Толстой");
    // auto makes a copy, so switching transliteration on below leaves the shared configuration
    // from Defaults() untouched for other tests.
    auto builtIn = Defaults();
    builtIn.Transliterate = true;
    // An empty template still leaves transliteration on: the default name is built first name
    // first and then converted, hence "Lev Tolstoi" against "Tolstoi Lev" from the built-in
    // template.
    auto empty = WithTemplate("", true);

    EXPECT_EQ(PersonName(&book, &builtIn, OutputFmtEpub2, 0, &lev).name, "Tolstoi Lev");
    EXPECT_EQ(PersonName(&book, &empty, OutputFmtEpub2, 0, &lev).name, "Lev Tolstoi");
    // Without a configuration nothing is transliterated.
    EXPECT_EQ(PersonName(&book, nullptr, OutputFmtEpub2, 0, &lev).name, "Лев Толстой");
}

// A failing template yields both a usable name and an error, so callers must check the error
// separately from the name. The two cases fail at different stages: the unclosed action cannot be
// parsed, while the unknown field parses and fails on expansion.
TEST(PersonName, FailingTemplateGivesDefaultNameAndError) {
    const fb2::FictionBook book;
    const fb2::Author lev = Person("Лев", "", "Толстой");
    const fb2::Author nick = Person("", "", "", "Граф");
    struct Case {
        std::string tmpl;
        std::string wantError;  // its beginning
    };
    const Case cases[] = {
        {"{{ .LastName ", "unable to parse template field creator_name_template: "},
        {"{{ .Missing }}", "template: creator_name_template:"},
    };
    for (const auto& c : cases) {
        for (bool translit : {false, true}) {
            auto cfg = WithTemplate(c.tmpl, translit);
            // One namer for the book: every person gets the fallback and the error.
            PersonNamer namer(&book, &cfg, OutputFmtEpub2);
            auto first = namer.Name(0, &lev);
            auto second = namer.Name(1, &nick);
            EXPECT_EQ(first.name, translit ? "Lev Tolstoi" : "Лев Толстой") << c.tmpl;
            // The second person has only a nickname, so the fallback has to be worked out afresh
            // for each person and not reused from the first.
            EXPECT_EQ(second.name, translit ? "Graf" : "Граф") << c.tmpl;
            EXPECT_TRUE(ErrorText(first).starts_with(c.wantError)) << ErrorText(first);
            EXPECT_TRUE(ErrorText(second).starts_with(c.wantError)) << ErrorText(second);

            // The one-shot call must agree with the namer in both name and error text.
            auto single = PersonName(&book, &cfg, OutputFmtEpub2, 0, &lev);
            EXPECT_EQ(single.name, first.name);
            EXPECT_EQ(ErrorText(single), ErrorText(first));
        }
    }
    // No person: nothing is expanded, so nothing fails.
    auto cfg = WithTemplate("{{ .LastName ");
    EXPECT_FALSE(PersonName(&book, &cfg, OutputFmtEpub2, 0, nullptr).error);
}
