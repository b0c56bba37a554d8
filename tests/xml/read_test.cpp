/*
 * Reads XML text into a Document and checks the tree, the error messages and each of the read
 * options: entity table, depth limit, cancellation, charset hook and release hook. MustRead and
 * ErrorOf wrap the two outcomes of xml::Read, so that most tests compare just a tree or just a
 * message. Several tests use generated input of thousands of attributes, elements or levels to
 * reach behaviour that small documents do not. The release tests also write the tree back as text,
 * and the last test covers the entity tables alone.
 */
#include "xml/read.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <stop_token>

#include "xml/write.h"

using namespace zevo;
using xml::Document;
using xml::Element;
using xml::NodeKind;

namespace {

// On an error the failure is recorded and the caller goes on with an empty Document.
Document MustRead(std::string text, const xml::ReadOptions& opts = {}) {
    auto doc = xml::Read(std::move(text), opts);
    EXPECT_TRUE(doc.has_value()) << doc.error().Message();
    return doc ? std::move(*doc) : Document();
}

// Returns a marker that no expected message equals, so input that is read without an error fails
// the comparison instead of touching a missing error.
std::string ErrorOf(std::string text, const xml::ReadOptions& opts = {}) {
    auto doc = xml::Read(std::move(text), opts);
    return doc ? std::string("<no error>") : doc.error().Message();
}

// The text of the first character-data child of the root.
std::string RootText(const Document& doc) {
    // Joins the data of all direct character-data children in document order, so text split by
    // other nodes or CDATA sections comes out as one string. Text inside nested elements is not
    // included.
    std::string out;
    for (const auto& n : doc.Root()->Children())
        if (n.IsCharData()) out += n.Data();
    return out;
}

// The options hold a pointer to the table that HTMLEntities hands out; if loading fails, the
// failure is recorded and reading goes on without an extra table.
xml::ReadOptions HTML() {
    xml::ReadOptions o;
    auto table = xml::HTMLEntities();
    EXPECT_TRUE(table.has_value());
    o.entities = table.value_or(nullptr);
    return o;
}

}  // namespace

TEST(XMLRead, KeepsEveryTokenWithRawPrefixesAndAttributeOrder) {
    // The byte-order mark at the start leaves no node behind. The ">" inside the quoted entity
    // value must not end the DOCTYPE, which closes only after its bracketed part.
    Document doc = MustRead(
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE fb [<!ENTITY x \"y>\">]>\n"
        "<l:FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\" b='2' a=\"1\">"
        "<!-- note --><?pi some data?>text<![CDATA[<raw> & ]]><l:p/></l:FictionBook>\n");
    std::vector<NodeKind> top;
    for (const auto& n : doc.Children()) top.push_back(n.Kind());
    // The three CharData nodes are the line breaks after the declaration, the DOCTYPE and the
    // root; white space outside the root is kept.
    EXPECT_THAT(top, testing::ElementsAre(NodeKind::ProcInst, NodeKind::CharData, NodeKind::Directive,
                                          NodeKind::CharData, NodeKind::Element, NodeKind::CharData));
    EXPECT_EQ(doc.FirstChild()->Target(), "xml");
    EXPECT_EQ(doc.FirstChild()->Data(), "version=\"1.0\"");
    EXPECT_EQ(doc.FirstChild()->Next()->Next()->Data(), "DOCTYPE fb [<!ENTITY x \"y>\">]");

    const Element* root = doc.Root();
    EXPECT_EQ(root->Prefix(), "l");
    EXPECT_EQ(root->Local(), "FictionBook");
    // The namespace declaration counts as an ordinary attribute, so there are three, in source
    // order.
    ASSERT_EQ(root->Attrs().size(), 3u);
    EXPECT_EQ(root->Attrs()[0].prefix, "xmlns");
    EXPECT_EQ(root->Attrs()[1].local, "b");
    EXPECT_EQ(root->Attrs()[2].value, "1");

    std::vector<std::pair<NodeKind, std::string>> kids;
    // Data() is empty for elements, and the text and the CDATA section next to it stay two nodes.
    for (const auto& n : root->Children()) kids.emplace_back(n.Kind(), std::string(n.Data()));
    EXPECT_THAT(kids, testing::ElementsAre(testing::Pair(NodeKind::Comment, " note "),
                                           testing::Pair(NodeKind::ProcInst, "some data"),
                                           testing::Pair(NodeKind::CharData, "text"),
                                           testing::Pair(NodeKind::CharData, "<raw> & "),  // CDATA is plain text
                                           testing::Pair(NodeKind::Element, "")));
    const Element* p = root->LastChild()->AsElement();
    EXPECT_EQ(p->QName(), "l:p");
    EXPECT_EQ(p->Parent(), root);
    // The element declares nothing itself, so the lookup climbs to the root's xmlns:l. A prefix
    // that is declared nowhere gives no value.
    EXPECT_EQ(p->LookupNamespace("l"), "http://www.w3.org/1999/xlink");
    EXPECT_EQ(p->LookupNamespace("q"), std::nullopt);
}

TEST(XMLRead, ResolvesReferencesPermissively) {
    struct Case {
        std::string body, want;
    };
    // What does not form a known, complete reference stays in the text as it was written,
    // including "&amp" without its semicolon. For growth, "&nGt;" is 5 bytes in the source but
    // resolves to two characters of 3 bytes each. A CR LF pair and a lone CR both become a single
    // LF.
    const Case cases[] = {
        {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
        {"&#65;&#x42;&#x1F600;", "AB\U0001F600"},
        {"a&nbsp;b&hellip;&mdash;", "a\u00a0b\u2026\u2014"},
        {"&AElig;&nGt;", "\u00c6\u226b\u20d2"},        // a reference can grow the text
        {"&FBReaderVersion; stays", "&FBReaderVersion; stays"},  // unknown name kept literally
        {"Tom & Jerry &; &#; &#xZZ; &amp", "Tom & Jerry &; &#; &#xZZ; &amp"},
        {"&#99999999999;", "&#99999999999;"},         // out of range: literal
        {"a\r\nb\rc", "a\nb\nc"},
    };
    xml::ReadOptions html = HTML();
    for (const auto& c : cases) {
        Document doc = MustRead("<r>" + c.body + "</r>", html);
        EXPECT_EQ(RootText(doc), c.want) << c.body;
    }
    // Without the extra table only the five XML names resolve.
    EXPECT_EQ(RootText(MustRead("<r>&nbsp;&amp;</r>")), "&nbsp;&");
    // A DTD's own entities are never expanded.
    EXPECT_EQ(RootText(MustRead("<!DOCTYPE r [<!ENTITY e \"boom\">]><r>&e;</r>")), "&e;");
}

TEST(XMLRead, AttributesResolveReferencesAndMergeRepeats) {
    xml::ReadOptions html = HTML();
    // Plain "a" comes three times with the values 1, 3 and 5 and collapses into one attribute.
    // "l:a" differs by its prefix and stays separate, which leaves a, b, l:a and c.
    Document doc = MustRead("<r a=\"1\" b=\"x&nbsp;&unknown;\r\n\" a='3' l:a=\"4\" c=\"\" a=\"5\"/>", html);
    const auto attrs = doc.Root()->Attrs();
    ASSERT_EQ(attrs.size(), 4u);
    EXPECT_EQ(attrs[0].local, "a");
    EXPECT_EQ(attrs[0].value, "5");  // first place, last value
    EXPECT_EQ(attrs[1].value, "x\u00a0&unknown;\n");
    EXPECT_EQ(attrs[2].QName(), "l:a");
    EXPECT_EQ(attrs[3].value, "");
    EXPECT_FALSE(doc.Root()->HasChildren());

    // Past a few dozen attributes repeats are found by name as well.
    std::string many = "<r";
    for (int k = 0; k < 40; ++k) many += fmt::format(" a{}=\"{}\"", k, k);
    // Adds two new names, p:a3 and b, to the 40 before, hence 42 attributes. The repeats hit early
    // names (a3, a5), the last of the first 40 (a39) and a name first seen in this late part (b),
    // and some of them come more than once.
    many += " a3=\"x\" p:a3=\"y\" a39=\"z\" b=\"1\" a5=\"p\" b=\"2\" a5=\"q\" b=\"3\"/>";
    Document big = MustRead(many);
    const auto got = big.Root()->Attrs();
    ASSERT_EQ(got.size(), 42u);
    EXPECT_EQ(got[3].value, "x");
    EXPECT_EQ(got[5].value, "q");
    EXPECT_EQ(got[39].value, "z");
    EXPECT_EQ(got[40].QName(), "p:a3");
    EXPECT_EQ(got[40].value, "y");
    EXPECT_EQ(got[41].QName(), "b");  // repeated only among the late ones
    EXPECT_EQ(got[41].value, "3");

    // Thousands.
    std::string huge = "<r";
    for (int k = 0; k < 5000; ++k) huge += fmt::format(" a{}=\"{}\"", k, k);
    // Every seventh name is given again, so a7 ends up as "again7" in its first place while a8
    // keeps "8".
    for (int k = 0; k < 5000; k += 7) huge += fmt::format(" a{}=\"again{}\"", k, k);
    // Then children: a small element, and one of long names alike in their first bytes.
    huge += "><s x=\"1\" x=\"2\"/><t";
    // These names share their first 15 bytes and differ only in the number at the end, so a lookup
    // has to compare whole names.
    for (int k = 0; k < 3000; ++k) huge += fmt::format(" long-attribute-{}=\"{}\"", k, k);
    for (int k = 0; k < 3000; k += 5) huge += fmt::format(" long-attribute-{}=\"again\"", k);
    Document grown = MustRead(huge + "/></r>");
    const auto all = grown.Root()->Attrs();
    ASSERT_EQ(all.size(), 5000u);
    for (int k = 0; k < 5000; ++k) {
        ASSERT_EQ(all[k].local, fmt::format("a{}", k));
        ASSERT_EQ(all[k].value, k % 7 == 0 ? fmt::format("again{}", k) : fmt::format("{}", k));
    }
    // The small element right after the 5000 attributes must merge just its own two, without any
    // trace of its parent's names.
    const xml::Element* s = &*grown.Root()->ChildElements().begin();
    ASSERT_EQ(s->Attrs().size(), 1u);
    EXPECT_EQ(s->Attrs()[0].value, "2");
    const auto longs = s->Next()->AsElement()->Attrs();
    ASSERT_EQ(longs.size(), 3000u);
    for (int k = 0; k < 3000; ++k) {
        ASSERT_EQ(longs[k].local, fmt::format("long-attribute-{}", k));
        ASSERT_EQ(longs[k].value, k % 5 == 0 ? "again" : fmt::format("{}", k));
    }
}

TEST(XMLRead, MalformedInputNamesLineAndColumn) {
    struct Case {
        std::string text, want;
    };
    // Columns count characters: in the row with Жж the bad byte follows 3 + 2 characters and is
    // reported in column 6. Constructs left open are reported where they start, such as the
    // comment in column 4, but an element that is not closed is reported at the end of the input.
    // A reference to a forbidden character is an error, unlike an unknown or out-of-range one,
    // which stays as text.
    const Case cases[] = {
        {"<a>\n  <b>x</c>\n</a>", "XML syntax error on line 2, column 7: element <b> closed by </c>"},
        {"<a>\n<p x=1/></a>", "XML syntax error on line 2, column 6: unquoted or missing value of attribute x in element <p>"},
        {"<a><p x/></a>", "XML syntax error on line 1, column 8: attribute x without = in element <p>"},
        {"<a><b></b>", "XML syntax error on line 1, column 11: unexpected end of input: element <a> is not closed"},
        {"<a></a></b>", "XML syntax error on line 1, column 8: unexpected end element </b>"},
        {"<a x=\"<\"/>", "XML syntax error on line 1, column 7: unescaped < inside quoted string"},
        {"<a>1 < 2</a>", "XML syntax error on line 1, column 7: expected element name after <"},
        {"<a>Жж\xff</a>", "XML syntax error on line 1, column 6: invalid UTF-8"},
        {"<a>\n\x01</a>", "XML syntax error on line 2, column 1: illegal character code U+0001"},
        {"<a>&#1;</a>", "XML syntax error on line 1, column 4: illegal character code U+0001"},
        {"<a><!-- open", "XML syntax error on line 1, column 4: unterminated comment"},
        {"<a><![CDATA[x</a>", "XML syntax error on line 1, column 4: unterminated CDATA section"},
        {"<a x=\"1\" x=\"2", "XML syntax error on line 1, column 10: unterminated attribute value"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.text), c.want) << c.text;
}

TEST(XMLRead, NestingLimit) {
    // Gives depth + 1 levels, because of the innermost <p/>.
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += "<s>";
        s += "<p/>";  // an empty element counts as a level too
        for (int i = 0; i < depth; ++i) s += "</s>";
        return s;
    };
    xml::ReadOptions opts;
    opts.max_depth = 1024;
    // 1023 nested elements and the empty one make 1024 levels, exactly the limit.
    EXPECT_TRUE(xml::Read(nested(1023), opts).has_value());
    // One more goes over it: the 1024 start tags take 3 * 1024 = 3072 characters, so the offending
    // <p/> begins in column 3073.
    EXPECT_THAT(ErrorOf(nested(1024), opts),
                testing::EndsWith("column 3073: element nesting exceeds the maximum depth of 1024"));
    EXPECT_TRUE(xml::Read(nested(5000)).has_value());  // no limit unless asked
}

// A cancelled context stops the reading within a few thousand nodes or a few megabytes
// of text; a small document is read whole before the first look.
TEST(XMLRead, StopsWhenTheContextIsCancelled) {
    std::stop_source stop;
    // The stop is requested before any reading, so the outcome depends only on when Read first
    // looks at the context.
    stop.request_stop();
    common::Context ctx{stop.get_token()};
    xml::ReadOptions opts;
    // The options hold just a pointer, so the context has to outlive each Read that uses them.
    opts.ctx = &ctx;
    const std::string many = [] {
        std::string s = "<r>";
        for (int i = 0; i < 5000; ++i) s += "<p/>";
        return s + "</r>";
    }();
    // The two inputs test the two triggers apart: the one above has 5001 elements and no text,
    // this one 5 MiB of text in a single node and only two elements.
    const std::string long_text = "<r>" + std::string(5 << 20, 'x') + "<p/></r>";
    for (const std::string* text : {&many, &long_text}) {
        auto doc = xml::Read(*text, opts);
        ASSERT_FALSE(doc.has_value());
        EXPECT_TRUE(doc.error().Is(common::ErrCanceled())) << doc.error().Message();
    }
    // The context is still cancelled here, yet this small document is read to its end.
    EXPECT_TRUE(xml::Read("<r><p/></r>", opts).has_value());
    // A context without a stop token is never cancelled, so the same long input now succeeds.
    common::Context live;
    opts.ctx = &live;
    EXPECT_TRUE(xml::Read(many, opts).has_value());
}

TEST(XMLRead, DeclaredEncodingGoesThroughTheHook) {
    std::vector<std::pair<std::string, std::string>> calls;
    xml::ReadOptions opts;
    // The hook gets the declared label and the undecoded input, and returns UTF-8 or an error.
    // Both arguments are views, so the test copies them into strings to look at them after the
    // call.
    opts.charset = [&](std::string_view label, std::string_view input) -> common::Result<std::string> {
        calls.emplace_back(label, input);
        if (label == "bogus") return common::Failf("unsupported charset: {}", "\"bogus\"");
        std::string out;
        for (char c : input) out += (c == '\xE0') ? std::string("а") : std::string(1, c);  // one cp1251 letter
        return out;
    };
    Document doc = MustRead("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<r>\xE0</r>", opts);
    EXPECT_EQ(RootText(doc), "а");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "windows-1251");
    // The hook's input starts right after the declaration, hence the leading line break; the
    // declaration itself is kept in the tree unchanged.
    EXPECT_EQ(calls[0].second, "\n<r>\xE0</r>");
    EXPECT_EQ(doc.FirstChild()->Data(), "version=\"1.0\" encoding=\"windows-1251\"");

    calls.clear();
    MustRead("<?xml version='1.0' encoding='UTF-8'?><r/>", opts);
    // UTF-8 needs no conversion, so the hook is not called, and single quotes in the declaration
    // are understood too.
    EXPECT_TRUE(calls.empty());

    // An error from the hook reaches the caller as it is, without a line and column in front. With
    // no hook set, an encoding such as koi8-r is refused rather than read as if it were UTF-8.
    EXPECT_EQ(ErrorOf("<?xml version=\"1.0\" encoding=\"bogus\"?><r/>", opts), "unsupported charset: \"bogus\"");
    EXPECT_EQ(ErrorOf("<?xml version=\"1.0\" encoding=\"koi8-r\"?><r/>"),
              "encoding \"koi8-r\" declared but no character set decoder is available");
}

// The release hook sees each element as it ends, complete and in place; a released
// element stays as an empty element without attributes, and everything else reads as
// without the hook, also texts decoded into storage that a release handed back.
TEST(XMLRead, ReleaseHookEmptiesElementsInPlace) {
    std::vector<std::string> seen;
    xml::ReadOptions opts = HTML();
    opts.release = [&](const Element& e) {
        std::string path;
        // Climbs from the element to the root and puts each name in front, which works because an
        // element is already linked to its parents when it ends. For the first call this gives
        // "b", "p/b", "s/p/b" and "r/s/p/b".
        for (const Element* a = &e; a; a = a->Parent()) path = std::string(a->QName()) + (path.empty() ? "" : "/") + path;
        seen.push_back(path + (e.HasChildren() ? "+" : ""));
        // Every "s" goes (an inner one first, then the outer one with it), and the "q" marked so.
        return e.Local() == "s" || (e.Local() == "q" && e.FindAttr("", "drop") != nullptr);
    };
    Document doc = MustRead(
        "<r a=\"1\"><s id=\"x&amp;y\"><p>one &amp; two<b>in</b></p><q/></s>tail&nbsp;text"
        "<s><s>inner</s></s><q drop=\"1\">gone</q><q keep=\"1\">kept &lt;</q><!--c--></r>",
        opts);
    // Elements end inside out, so children come before their parents and the root is last. The "+"
    // marks an element that still has children: the outer s of the second pair has one even after
    // its inner s was released, since that stays as an empty element.
    EXPECT_THAT(seen, testing::ElementsAre("r/s/p/b+", "r/s/p+", "r/s/q", "r/s+", "r/s/s+", "r/s+", "r/q+", "r/q+",
                                           "r+"));
    // Of the two q elements only the one with the drop attribute is emptied, and it loses that
    // attribute as well. The decoded texts around the released parts must be intact.
    EXPECT_EQ(xml::ToString(doc), "<r a=\"1\"><s/>tail\u00a0text<s/><q/><q keep=\"1\">kept &lt;</q><!--c--></r>");
    const Element* root = doc.Root();
    const Element* first = root->FirstChild()->AsElement();
    EXPECT_TRUE(first->Attrs().empty());
    EXPECT_EQ(first->Parent(), root);
    // Neighbours still link back to the released element, so code that holds or walks siblings is
    // not disturbed.
    EXPECT_EQ(first->Next()->Prev(), first);
    EXPECT_EQ(root->LastChild()->Kind(), NodeKind::Comment);
}

// Storage handed back by a release is used again: a long run of released subtrees,
// each with decoded texts, attributes and an element of very many attributes, takes
// the storage of a few of them.
TEST(XMLRead, ReleasedStorageIsReused) {
    std::string many = "<m";
    // More than a thousand attributes in one element, so that storage of an unusual size is
    // released and reused too.
    for (int i = 0; i < 1100; ++i) many += fmt::format(" a{}=\"{}\"", i, i);
    many += "/>";
    std::string text = "<r>";
    // Each s has an attribute and a text with a reference, which must be decoded and so need
    // storage of their own. The element with 1100 attributes is added when i is a multiple of 100,
    // that is 20 times.
    for (int i = 0; i < 2000; ++i)
        text += fmt::format("<s n=\"{}&amp;\"><p>text &amp; more {}</p>{}</s>\n", i, std::string(300, 'x'), i % 100 ? "" : many);
    text += "</r>";
    const Document whole = MustRead(text);
    xml::ReadOptions opts;
    opts.release = [](const Element& e) { return e.Local() == "s"; };
    const Document released = MustRead(text, opts);
    // Both limits are loose on purpose of the comparison: the x runs alone come to 2000 * 300 =
    // 600000 bytes, more than the whole released document may use.
    EXPECT_GT(whole.StorageBytes(), 1000000u);
    EXPECT_LT(released.StorageBytes(), 400000u);
    std::size_t children = 0;
    // Adds 1 for each element without children. The line breaks between them are skipped, because
    // && stops before AsElement is called on a text node. All 2000 released elements must still be
    // in the tree.
    for (const auto& n : released.Root()->Children()) children += n.IsElement() && !n.AsElement()->HasChildren();
    EXPECT_EQ(children, 2000u);
}

TEST(XMLEntities, BuiltInTableHasEveryHTMLName) {
    auto table = xml::HTMLEntities();
    ASSERT_TRUE(table.has_value()) << table.error().Message();
    // Pins the number of names, so a table that loads but is cut short is noticed.
    EXPECT_EQ((*table)->Size(), 2125u);
    EXPECT_EQ(*(*table)->Find("AElig"), "Æ");
    EXPECT_EQ(*(*table)->Find("fopf"), "\U0001D557");
    // One name can stand for two code points, here a sign and a combining overlay.
    EXPECT_EQ(*(*table)->Find("NotEqualTilde"), "\u2242\u0338");
    // Names are stored without the semicolon, so callers must strip it first.
    EXPECT_EQ((*table)->Find("nbsp;"), std::nullopt);
    EXPECT_EQ(*xml::HTMLEntities(), *table);  // loaded once

    // A table of its own, in any order, with a replaced name.
    auto own = xml::ParseEntityTable("zz\t5A\nab\t61 301\nzz\t7A\n");
    ASSERT_TRUE(own.has_value()) << own.error().Message();
    EXPECT_EQ(own->Size(), 2u);
    EXPECT_EQ(own->Find("ab"), "a\u0301");
    EXPECT_EQ(own->Find("zz"), "z");
    EXPECT_EQ(own->Find("nbsp"), std::nullopt);

    // A bad line makes the whole table fail: ZZ is not hexadecimal, and the next one has no tab
    // after the name.
    EXPECT_FALSE(xml::ParseEntityTable("amp\tZZ\n").has_value());
    EXPECT_FALSE(xml::ParseEntityTable("noTab\n").has_value());
}
