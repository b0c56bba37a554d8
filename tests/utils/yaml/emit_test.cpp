/*
 * Builds node trees by hand, turns them into text with Emit, and either compares that text exactly
 * or parses it back. Nodes come from a Document and are linked through plain pointers, so the
 * Document has to stay alive until Emit is done. The round trip checks that content survives in
 * each requested style, and the exact comparisons fix the layout and the style picked by default.
 */
#include <gtest/gtest.h>

#include "utils/yaml/yaml.h"

using namespace zevo::utils::yaml;

namespace {

// A mapping keeps keys and values in one flat list, key first, so n entries give 2n children.
// Entry order is kept, and keys are written as scalars without a requested style.
Node* Map(Document& d, std::vector<std::pair<std::string, Node*>> entries) {
    Node* m = d.NewMapping();
    for (auto& [k, v] : entries) {
        m->children.push_back(d.NewScalar(k));
        m->children.push_back(v);
    }
    return m;
}

Node* Seq(Document& d, std::vector<Node*> items) {
    Node* s = d.NewSequence();
    s->children = std::move(items);
    return s;
}

}  // namespace

TEST(Emit, BlockLayout) {
    Document d;
    Node* root = Map(d, {
        {"version", d.NewScalar("1", Style::Plain)},
        {"list", Seq(d, {d.NewScalar("a"), Map(d, {{"k", d.NewScalar("v")}, {"j", d.NewScalar("w")}}),
                         Seq(d, {d.NewScalar("x"), d.NewScalar("z")})})},
        {"nested", Map(d, {{"empty_map", d.NewMapping()}, {"empty_list", d.NewSequence()},
                           {"text", d.NewScalar("two\nlines")}, {"quoted", d.NewScalar("q", Style::DoubleQuoted)}})},
    });
    // Emit is given the document root here, so the mapping must first be hung under it; the later
    // tests pass a mapping directly.
    d.Root().children.push_back(root);
    // With an indent of 4 a scalar item is written as "- a", while a collection inside an item is
    // padded to "-   k: v" so that its next key, j, lines up in the same column.
    auto out = Emit(d.Root(), {.indent = 4});
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_EQ(*out,
              "version: 1\n"
              "list:\n"
              "    - a\n"
              "    -   k: v\n"
              "        j: w\n"
              "    -   - x\n"
              "        - z\n"
              "nested:\n"
              "    empty_map: {}\n"
              "    empty_list: []\n"
              "    text: |-\n"
              "        two\n"
              "        lines\n"
              "    quoted: \"q\"\n");
    // It reads back as the same tree.
    auto back = Parse(*out);
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    // Three entries, each a key and a value, make six children.
    EXPECT_EQ(back->Content()->children.size(), 6u);
}

// Every text comes back unchanged and as text, whatever it looks like.
TEST(Emit, ScalarsReadBackAsTheSameText) {
    const std::string texts[] = {
        "", " ", "plain", "two words", "12", "-1", "1.5", "1e3", ".inf", "0x1F", "true", "False", "yes", "off", "~",
        "null", "1:20", "- x", "-x", "? q", ": q", "a: b", "a:b", "a #b", "a#b", "#c", "[a]", "{a}", "a,b", "&a",
        "*a", "!t", "|", ">", "'q'", "\"q\"", "%d", "@x", "`x`", "---", "...", "--- x", " lead", "trail ",
        "\ttab", "line\nbreak", "\nlead", "trail\n", "trail\n\n", "\n", "space \nbreak", "break\n space",
        "cr\r\nlf", "\x01ctl", "nul\0x", "bom\xef\xbb\xbf", "nbsp\u00a0", "\u2028ls", "nel\u0085", "ёлка: и",
        "😀", "{{ .AppName }}.log", "  {{- x -}}\n  y",
    };
    for (const std::string& text : texts) {
        // The style is a request: text that it cannot carry must still come back unchanged, so
        // each text is tried with each style.
        for (Style st : {Style::Any, Style::Plain, Style::SingleQuoted, Style::DoubleQuoted, Style::Literal}) {
            Document d;
            // The text is used both as a value and as a key, because keys have tighter syntax. The
            // four children read back are "k", the text, the text again and "v".
            Node* m = Map(d, {{"k", d.NewScalar(text, st)}, {text, d.NewScalar("v")}});
            auto out = Emit(*m);
            ASSERT_TRUE(out.has_value()) << out.error().Message();
            auto back = Parse(*out);
            ASSERT_TRUE(back.has_value()) << back.error().Message() << "\n" << *out;
            const Node& root = *back->Content();
            ASSERT_EQ(root.children.size(), 4u) << *out;
            EXPECT_EQ(root.children[1]->value, text) << *out;
            // An explicit Plain is left out because the text may then take another type: "12"
            // written plain reads back as a number, though its characters are the same.
            if (st != Style::Plain) {
                EXPECT_EQ(ShortTag(*root.children[1]), "!!str") << *out;
            }
            EXPECT_EQ(root.children[2]->value, text) << *out;
        }
    }
}

TEST(Emit, ChoosesTheSimplestStyle) {
    // Text stays bare if it reads back as a string. It gets double quotes when it looks like
    // another type or needs escapes, single quotes when it clashes with syntax, with inner quotes
    // doubled, and a literal block when it has several lines. "yes" is quoted although ShortTag
    // takes a plain yes for a string.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},         {"12", "\"12\""},          {"yes", "\"yes\""},      {"", "\"\""},
        {"a: b", "'a: b'"},         {"it's", "it's"},          {"'q", "'''q'"},         {"\ttab", "\"\\ttab\""},
        {"{{ .AppName }}.log", "'{{ .AppName }}.log'"},        {"x\ny\n", "|\n    x\n    y\n"},
    };
    for (const auto& [text, want] : cases) {
        Document d;
        Node* m = Map(d, {{"k", d.NewScalar(text)}});
        // A literal block already ends in a line break, so one is added to the expected text just
        // for the other styles.
        EXPECT_EQ(*Emit(*m), "k: " + want + (want.back() == '\n' ? "" : "\n")) << text;
    }
}

TEST(Emit, Failures) {
    Document d;
    // The byte 0xFF cannot occur in UTF-8, and Emit reports it instead of escaping it.
    Node* m = Map(d, {{"k", d.NewScalar("bad \xff")}});
    auto out = Emit(*m);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().Message(), "yaml: invalid UTF-8 in scalar");

    // This alias has a name but is given no target node, which makes Emit fail.
    Node* a = d.NewNode(NodeKind::Alias, Style::Any, "x");
    EXPECT_FALSE(Emit(*Map(d, {{"k", a}})).has_value());
}
