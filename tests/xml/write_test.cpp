/*
 * Pins the exact bytes the XML writer emits and the tree edits that feed it. Trees come either
 * from parsing a string or from nodes that a Document creates and the test then links in, and the
 * result is mostly checked by serializing it and comparing whole strings. Three escaping styles
 * are covered, along with a streaming writer that must match the tree writer byte for byte and a
 * marked write that reports offsets into its output. Because comparisons are exact, a change in
 * quoting, attribute order or empty-element form shows up here.
 */
#include "xml/write.h"

#include <gtest/gtest.h>

#include "xml/read.h"

using namespace zevo;

TEST(XMLWrite, EscapesTextAndAttributesCanonically) {
    // In text, a raw carriage return would be read back as a newline, so it becomes a reference,
    // while tab, newline and quotes stay as they are.
    EXPECT_EQ(xml::EscapeText("a&b<c>d\re\"f'g\th\ni"), "a&amp;b&lt;c&gt;d&#xD;e\"f'g\th\ni");
    // Attribute values differ from text: '>' stays raw, the double quote is escaped because it
    // delimits the value, and tab and newline become references since a parser would normalize
    // them to spaces.
    EXPECT_EQ(xml::EscapeAttr("a&b<c>d\re\"f'g\th\ni"), "a&amp;b&lt;c>d&#xD;e&quot;f'g&#x9;h&#xA;i");
    EXPECT_EQ(xml::EscapeText("plain"), "plain");
}

TEST(XMLWrite, WritesTheTreeBackWithoutIndentation) {
    // The input uses forms that must not survive: `<p></p>` comes back as `<p/>`, the
    // single-quoted value gets double quotes, and CDATA turns into escaped text. The undeclared
    // `&nbsp;` is kept as literal characters, so its ampersand is written as `&amp;`.
    auto doc = xml::Read(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE r>\n"
        "<r xmlns:l=\"x\" a=\"1&amp;&quot;&#10;\"><!--c--><p></p><l:q b='\"'>x&lt;y&nbsp;<![CDATA[&]]></l:q><?t?></r>");
    ASSERT_TRUE(doc.has_value()) << doc.error().Message();
    EXPECT_EQ(xml::ToString(*doc),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE r>\n"
              "<r xmlns:l=\"x\" a=\"1&amp;&quot;&#xA;\"><!--c--><p/><l:q b=\"&quot;\">x&lt;y&amp;nbsp;&amp;</l:q><?t?></r>");

    // Built trees write the same way, and deep trees do not need a deep stack.
    xml::Document built;
    xml::Element* root = built.NewElement("html");
    built.AppendChild(root);
    built.SetAttr(root, "xml:lang", "en");
    // Setting an existing name replaces its value, so only "ru" may appear in the output.
    built.SetAttr(root, "xml:lang", "ru");
    xml::Element* cur = root;
    // A writer that recursed once per level would need 100000 nested calls here.
    for (int i = 0; i < 100000; ++i) {
        xml::Element* e = built.NewElement("div");
        cur->AppendChild(e);
        cur = e;
    }
    cur->AppendChild(built.NewCharData("a<b"));
    std::string out = xml::ToString(built);
    EXPECT_TRUE(out.starts_with("<html xml:lang=\"ru\"><div><div>"));
    EXPECT_NE(out.find("<div>a&lt;b</div></div>"), std::string::npos);
    EXPECT_TRUE(out.ends_with("</div></div></html>"));
}

TEST(XMLWrite, StreamWriterWritesWhatTheTreeWould) {
    // The same document built as a tree and streamed: empty elements, an element whose
    // only text is empty, nested content and values that need escaping.
    xml::Document doc;
    doc.AppendChild(doc.NewProcInst("xml", R"(version="1.0" encoding="UTF-8")"));
    doc.AppendChild(doc.NewDirective("DOCTYPE ncx"));
    xml::Element* root = doc.NewElement("ncx");
    doc.AppendChild(root);
    doc.SetAttr(root, "xmlns", "urn:x");
    xml::Element* empty = doc.NewElement("head");
    root->AppendChild(empty);
    xml::Element* blank = doc.NewElement("text");  // an empty text adds no child
    root->AppendChild(blank);
    xml::Element* point = doc.NewElement("navPoint");
    root->AppendChild(point);
    doc.SetAttr(point, "id", "a\"&<'b");
    xml::Element* label = doc.NewElement("text");
    point->AppendChild(label);
    label->AppendChild(doc.NewCharData("T & 'q' <x>\x01"));
    xml::Element* content = doc.NewElement("content");
    point->AppendChild(content);
    doc.SetAttr(content, "src", "f.xhtml#i");

    // Both modes are compared against the tree writer, so the streamed form is held to whatever
    // that mode does with the quotes and the \x01 control character.
    for (xml::EscapeMode mode : {xml::EscapeMode::Canonical, xml::EscapeMode::Entities}) {
        std::string streamed;
        xml::StreamWriter w(streamed, mode);
        w.ProcInst("xml", R"(version="1.0" encoding="UTF-8")");
        w.Directive("DOCTYPE ncx");
        w.Open("ncx");
        w.Attr("xmlns", "urn:x");
        w.Open("head");
        // Nothing was written since Open, so this must end in the same short form the tree gives a
        // childless element.
        w.Close();
        w.TextElement("text", "");
        w.Open("navPoint");
        w.Attr("id", "a\"&<'b");
        w.TextElement("text", "T & 'q' <x>\x01");
        w.Open("content");
        w.Attr("src", "f.xhtml#i");
        // These three calls close content, navPoint and ncx in turn; TextElement has already
        // closed its own element.
        w.Close();
        w.Close();
        w.Close();
        EXPECT_EQ(streamed, xml::ToString(doc, mode));
    }
}

TEST(XMLWrite, EntitiesModeEscapesAllFiveAndReplacesNonCharacters) {
    std::string out;
    // The bytes after the first literal are U+FFFE, a lead byte \xC3 with no continuation byte,
    // and a valid two-byte character. The first two and \x01 each become U+FFFD (EF BF BD), while
    // \x7F and the valid character pass through.
    xml::AppendEscapedEntities(out, std::string("a&b<c>d'e\"f\tg\nh\x01i\x7Fj") + "\xEF\xBF\xBE" + "k\xC3" + "l\xD0\xB9");
    EXPECT_EQ(out, "a&amp;b&lt;c&gt;d&apos;e&quot;f\tg\nh\xEF\xBF\xBDi\x7Fj\xEF\xBF\xBDk\xEF\xBF\xBDl\xD0\xB9");

    xml::Document doc;
    doc.AppendChild(doc.NewProcInst("xml", "version=\"1.0\" encoding=\"UTF-8\""));
    doc.AppendChild(doc.NewDirective("DOCTYPE html"));
    xml::Element* root = doc.NewElement("p");
    doc.AppendChild(root);
    doc.SetAttr(root, "title", "it's \"x\" & <y>");
    root->AppendChild(doc.NewCharData("it's"));
    root->AppendChild(doc.NewElement("br"));
    // No newline separates the declaration from the doctype, because the writer adds no white
    // space of its own and this tree holds none.
    EXPECT_EQ(xml::ToString(doc, xml::EscapeMode::Entities),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE html>"
              "<p title=\"it&apos;s &quot;x&quot; &amp; &lt;y&gt;\">it&apos;s<br/></p>");
}

TEST(XMLWrite, CharRefsEscapeQuotesAndWhiteSpaceControls) {
    std::string out;
    // Unlike the entities form, quotes become decimal references and tab, newline and carriage
    // return become hexadecimal ones; invalid input is still replaced with U+FFFD.
    xml::AppendEscapedCharRefs(out, std::string("a&b<c>d'e\"f\tg\nh\ri\x01j") + "\xEF\xBF\xBE" + "k\xC3" + "l\xD0\xB9");
    EXPECT_EQ(out, "a&amp;b&lt;c&gt;d&#39;e&#34;f&#x9;g&#xA;h&#xD;i\xEF\xBF\xBDj\xEF\xBF\xBDk\xEF\xBF\xBDl\xD0\xB9");
}

TEST(XMLTree, InsertsChildrenAndRemovesAttributes) {
    xml::Document doc;
    xml::Element* p = doc.NewElement("p");
    doc.AppendChild(p);
    xml::Element* b = doc.NewElement("b");
    p->AppendChild(b);
    p->InsertBefore(doc.NewElement("a"), b);
    // A null reference node means append, which puts c after b.
    p->InsertBefore(doc.NewElement("c"), nullptr);
    doc.SetAttr(p, "id", "1");
    doc.SetAttr(p, "class", "x");
    doc.SetAttr(p, "href", "#y");
    EXPECT_TRUE(p->RemoveAttr("", "id"));
    EXPECT_FALSE(p->RemoveAttr("", "id"));
    // A removed attribute that is set again goes to the end, hence class, href, id in the output.
    doc.SetAttr(p, "id", "2");
    EXPECT_EQ(xml::ToString(doc), "<p class=\"x\" href=\"#y\" id=\"2\"><a/><b/><c/></p>");
    // Inserting before b must also update its backward link, which serialization alone would not
    // reveal.
    EXPECT_EQ(b->Prev()->AsElement()->Local(), "a");
}

TEST(XMLTree, AttributesGrowInPlaceOrderAndValues) {
    // Read elements hold exactly their attributes; built ones start with room for two.
    auto doc = xml::Read("<r><e a=\"1\" b=\"2\" c=\"3\"/><p:n x:y=\"v\"/></r>");
    ASSERT_TRUE(doc.has_value()) << doc.error().Message();
    xml::Element* e = doc->Root()->FirstChild()->AsElement();
    // Nine additions to the three parsed attributes force the storage to grow while e itself stays
    // usable.
    for (int i = 0; i < 9; ++i) doc->SetAttr(e, "k" + std::to_string(i), std::to_string(i));
    doc->SetAttr(e, "b", "two");
    EXPECT_TRUE(e->RemoveAttr("", "a"));
    // Replacing b keeps its place, but a was removed first, so it returns last, after k8.
    doc->SetAttr(e, "a", "one");
    EXPECT_FALSE(e->RemoveAttr("", "zz"));
    // The sibling is examined after e has grown, so its name and attribute must have come through
    // untouched.
    xml::Element* n = e->Next()->AsElement();
    EXPECT_EQ(n->Prefix(), "p");
    EXPECT_EQ(n->Local(), "n");
    EXPECT_EQ(n->Data(), "");
    doc->SetAttr(n, "z", "1");
    EXPECT_EQ(xml::ToString(*doc),
              "<r><e b=\"two\" c=\"3\" k0=\"0\" k1=\"1\" k2=\"2\" k3=\"3\" k4=\"4\" k5=\"5\" k6=\"6\" k7=\"7\" "
              "k8=\"8\" a=\"one\"/><p:n x:y=\"v\" z=\"1\"/></r>");

    xml::Document built;
    xml::Element* b = built.NewElement("b");
    built.AppendChild(b);
    built.SetAttr(b, "x", "1");
    built.SetAttr(b, "y", "2");
    // This replaces x instead of adding an entry, so z is the third attribute and the first to
    // exceed the initial room for two.
    built.SetAttr(b, "x", "3");
    built.SetAttr(b, "z", std::string(100000, 'q'));  // a text larger than an arena block
    EXPECT_EQ(b->Attrs().size(), 3u);
    EXPECT_EQ(b->FindAttr("", "x")->value, "3");
    EXPECT_EQ(b->FindAttr("", "z")->value.size(), 100000u);
}

TEST(XMLWrite, MarkedWritingReportsAttributePlaces) {
    auto doc = xml::Read("<r><a id=\"i\" href=\"#t\">x</a><a href=\"y\" class=\"c\"/><b href=\"#u\"/></r>");
    ASSERT_TRUE(doc.has_value()) << doc.error().Message();
    std::vector<xml::AttrPlace> places;
    std::string out;
    // The predicate picks which attributes get a place; the places arrive in document order, one
    // for each of the three href attributes.
    xml::WriteDocumentMarked(
        out, *doc, xml::EscapeMode::Entities,
        [](const xml::Element&, const xml::Attr& a) { return a.local == "href"; }, places);
    // Marking must not alter the output, otherwise the offsets would not fit an ordinary write.
    EXPECT_EQ(out, xml::ToString(*doc, xml::EscapeMode::Entities));
    ASSERT_EQ(places.size(), 3u);
    // The range is half open and includes the leading space, so cutting it out leaves a
    // well-formed tag.
    EXPECT_EQ(out.substr(places[0].begin, places[0].end - places[0].begin), " href=\"#t\"");
    EXPECT_EQ(out[places[0].tagEnd], '>');
    EXPECT_EQ(out.substr(places[1].begin, places[1].end - places[1].begin), " href=\"y\"");
    EXPECT_EQ(out.substr(places[1].end, places[1].tagEnd - places[1].end), " class=\"c\"");
    // For an empty element tagEnd points at the slash, not at '>', so text inserted there still
    // lands inside the tag.
    EXPECT_EQ(out.substr(places[1].tagEnd, 2), "/>");
    EXPECT_EQ(places[2].element->QName(), "b");
    // With href as the last attribute, nothing lies between its end and the end of the tag.
    EXPECT_EQ(places[2].tagEnd, places[2].end);
}
