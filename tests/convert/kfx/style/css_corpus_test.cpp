// Every rule of the built-in stylesheet and of the corpus books' stylesheets converts
// without a crash into finite numbers and symbols of the YJ table, and every book's
// stylesheets, after the built-in one as the writer joins them, build a registry whose
// styles hold only such values.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "convert/kfx/model/numbers.h"
#include "convert/kfx/model/css.h"
#include "convert/kfx/style/css_converter.h"
#include "convert/kfx/style/from_css.h"
#include "support/corpus.h"
#include "convert/kfx/style/testing.h"

using namespace zevo;
using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using namespace zevo::convert::kfx::style;

namespace fs = std::filesystem;

namespace {

// The text of every <stylesheet> element of a book, with the five XML entities
// decoded (enough for stylesheets, which hold CSS and nothing else).
std::vector<std::string> BookStylesheets(std::string_view data) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    // The tag is searched without its closing bracket so that attributes are allowed.
    while ((pos = data.find("<stylesheet", pos)) != std::string_view::npos) {
        const auto open = data.find('>', pos);
        // A tag that never ends stops the scan; the sheets found before it are still returned.
        if (open == std::string_view::npos) break;
        const auto close = data.find("</stylesheet>", open);
        if (close == std::string_view::npos) break;
        std::string css;
        const std::string_view body = data.substr(open + 1, close - open - 1);
        // One pass from left to right, so decoded text is not decoded again: "&amp;lt;" gives
        // "&lt;" and not "<".
        for (std::size_t i = 0; i < body.size(); ++i) {
            static constexpr std::pair<std::string_view, char> kEntities[] = {
                {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
            bool replaced = false;
            for (auto [e, c] : kEntities) {
                // Near the end substr returns a shorter piece, which then simply doesn't match.
                if (body.substr(i, e.size()) == e) {
                    css.push_back(c);
                    // The loop adds the last step itself. For "&lt;" at index 10, i becomes 13
                    // here and 14 on the next round, just behind the entity.
                    i += e.size() - 1;
                    replaced = true;
                    break;
                }
            }
            if (!replaced) css.push_back(body[i]);
        }
        out.push_back(std::move(css));
        pos = close;
    }
    return out;
}

// Walks into structs and lists, so nested numbers and symbols are checked as well. Kinds not named
// here, such as strings, pass without a check.
void CheckValue(const Value& v, const std::string& where) {
    if (const auto* d = v.As<Decimal>()) {
        EXPECT_TRUE(std::isfinite(decimalToFloat64(*d))) << where;
    }
    if (const auto* f = v.As<double>()) {
        EXPECT_TRUE(std::isfinite(*f)) << where;
    }
    if (const auto* s = v.As<SymbolValue>()) {
        EXPECT_GE(s->id, kFirstYJSymbol) << where;
        EXPECT_LE(s->id, LargestKnownSymbol) << where;
    }
    if (const auto* s = v.As<StructValue>())
        for (const auto& f : *s) CheckValue(f.value, where);
    if (const auto* l = v.As<ListValue>())
        for (const auto& item : *l) CheckValue(item, where);
}

// Converts every rule of the sheet; returns the number of rules.
int ConvertAll(std::string_view cssText, const std::string& source) {
    // Parsed once and kept in a local, because the drop-cap scan and the flattening both take its
    // address.
    const css::Stylesheet sheet = style::testing::Sheet(cssText);
    // One converter serves the whole sheet. The result of the drop-cap scan is thrown away; it
    // runs just to show that it gets through the sheet.
    const Converter conv;
    (void)conv.detectDropcapPatterns(&sheet);
    int rules = 0;
    // The count is of flattened rules, the ones really converted.
    for (const css::Rule* rule : flattenStylesheetForKFX(&sheet)) {
        ++rules;
        const ConversionResult r = conv.ConvertRule(*rule);
        const std::string where = source + ": " + rule->Selector.Raw;
        EXPECT_FALSE(r.Style.Name.empty()) << where;
        for (const auto& f : r.Style.Properties) {
            EXPECT_GE(f.key, kFirstYJSymbol) << where;
            EXPECT_LE(f.key, LargestKnownSymbol) << where;
            CheckValue(f.value, where);
        }
    }
    return rules;
}

// Builds the registry of the joined sheets; returns the number of styles.
std::size_t BuildRegistry(const std::string& cssText, const std::string& source) {
    const css::Stylesheet sheet = style::testing::Sheet(cssText);
    const RegistryFromCSS r = NewStyleRegistryFromCSS(&sheet, nullptr, {});
    // Checks the styles after the registry has been built, so values that come from joining
    // several rules are covered, not just those of single rules.
    for (const std::string& name : r.Registry.Order()) {
        const StyleDef* d = r.Registry.Find(name);
        const std::string where = source + ": style " + name;
        for (const auto& f : d->Properties) {
            EXPECT_GE(f.key, kFirstYJSymbol) << where;
            EXPECT_LE(f.key, LargestKnownSymbol) << where;
            CheckValue(f.value, where);
        }
    }
    return r.Registry.Len();
}

}  // namespace

TEST(CSSConverterCorpus, BuiltinStylesheet) {
    // The lower bound keeps the test from passing when the sheet parses to nothing and the loop
    // never runs.
    EXPECT_GT(ConvertAll(config::DefaultStylesheet(), "built-in stylesheet"), 10);
}

TEST(CSSConverterCorpus, EveryRuleOfEveryBook) {
    // Without the corpus the test is skipped instead of failing, so a checkout that lacks it can
    // still run the suite.
    if (!fs::is_directory(zevo::testing::CorpusDir()))
        GTEST_SKIP() << "corpus not found at " << zevo::testing::CorpusDir();
    int rules = 0;
    for (const fs::path& p : zevo::testing::CorpusBooks()) {
        const auto book = zevo::testing::LoadCorpusBook(p);
        for (const std::string& css : BookStylesheets(book.data)) rules += ConvertAll(css, p.filename().string());
    }
    // Fails if the directory is there but no rule was converted.
    EXPECT_GT(rules, 0);  // some books carry stylesheets
}

TEST(CSSConverterCorpus, RegistryOfEveryBook) {
    if (!fs::is_directory(zevo::testing::CorpusDir()))
        GTEST_SKIP() << "corpus not found at " << zevo::testing::CorpusDir();
    // The line break keeps the end of this sheet apart from the start of the next.
    const std::string builtin = std::string(config::DefaultStylesheet()) + "\n";
    // The count without any book is the baseline: a book's rules may add styles or change existing
    // ones, but must not make the total smaller.
    const std::size_t builtinStyles = BuildRegistry(builtin, "built-in stylesheet");
    int books = 0;
    for (const fs::path& p : zevo::testing::CorpusBooks()) {
        const auto book = zevo::testing::LoadCorpusBook(p);
        // Starting from the built-in text puts the book's rules after it, so they come later in
        // the cascade.
        std::string joined = builtin;
        for (const std::string& css : BookStylesheets(book.data)) joined += css + "\n";
        EXPECT_GE(BuildRegistry(joined, p.filename().string()), builtinStyles) << p;
        ++books;
    }
    // An empty corpus directory would otherwise pass with nothing checked.
    EXPECT_GT(books, 0);
}
