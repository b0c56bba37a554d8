/*
 * Parses YAML text and checks the resulting tree, its source positions, the error messages and the
 * types that plain scalars resolve to. Parse gives either a Document, whose Content is the top
 * node, or an error that usually names a line. Mappings hold keys and values alternately in one
 * child list, which the helper Value searches, while Span cuts a node's source text out by its
 * marks. ShortTag, ParseInt, ParseFloat and ParseBool are then tested on their own.
 */
#include <gtest/gtest.h>

#include "utils/yaml/yaml.h"

using namespace zevo::utils::yaml;

namespace {

// Steps through the children two at a time, key then value, and returns the value of the first
// matching key. The bound i + 1 also covers an empty list without unsigned wraparound.
const Node& Value(const Node& map, std::string_view key) {
    for (std::size_t i = 0; i + 1 < map.children.size(); i += 2)
        if (map.children[i]->value == key) return *map.children[i + 1];
    ADD_FAILURE() << "no key " << key;
    // Static, so that the reference returned for a missing key stays valid and the test can go on
    // after the recorded failure.
    static const Node none;
    return none;
}

// The end offset is exclusive. The text must be the very bytes given to Parse, or the offsets do
// not fit.
std::string_view Span(std::string_view text, const Node& n) {
    return text.substr(n.start.offset, n.end.offset - n.start.offset);
}

}  // namespace

// Marks are byte offsets (the text holds two-byte letters before most nodes), so the span
// of a node cuts exactly its text out of the source.
TEST(Parse, KeepsKindsStylesTagsAnchorsAndExactMarks) {
    const std::string text =
        "# Пример\n"
        "имя: \"Пётр\"\n"
        "list: [a, 'b']\n"
        "anchored: &a !!str ё\n"
        "alias: *a\n"
        "block: |\n"
        "  l1\n"
        "  l2\n"
        "next: !local 1\n";
    auto doc = Parse(text);
    ASSERT_TRUE(doc.has_value()) << doc.error().Message();
    const Node* root = doc->Content();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->kind, NodeKind::Mapping);
    EXPECT_EQ(root->style, Style::Block);
    ASSERT_EQ(root->children.size(), 12u);

    struct Want {
        std::string key;
        NodeKind kind;
        Style style;
        std::string tag, anchor, value, span;
        int line, column;
    };
    // Lines and columns start at 1, and columns count characters, not bytes: "имя: " is 8 bytes
    // but 5 characters, so its value starts in column 6. A node's span starts at its anchor or
    // tag, not at its value, and that of a literal block runs through its last line break. The
    // short form !!str is stored in full, while !local stays as written.
    const Want wants[] = {
        {"имя", NodeKind::Scalar, Style::DoubleQuoted, "", "", "Пётр", "\"Пётр\"", 2, 6},
        {"list", NodeKind::Sequence, Style::Flow, "", "", "", "[a, 'b']", 3, 7},
        {"anchored", NodeKind::Scalar, Style::Plain, "tag:yaml.org,2002:str", "a", "ё", "&a !!str ё", 4, 11},
        {"alias", NodeKind::Alias, Style::Any, "", "", "a", "*a", 5, 8},
        {"block", NodeKind::Scalar, Style::Literal, "", "", "l1\nl2\n", "|\n  l1\n  l2\n", 6, 8},
        {"next", NodeKind::Scalar, Style::Plain, "!local", "", "1", "!local 1", 9, 7},
    };
    for (const auto& w : wants) {
        SCOPED_TRACE(w.key);
        const Node& n = Value(*root, w.key);
        EXPECT_EQ(n.kind, w.kind);
        EXPECT_EQ(n.style, w.style);
        EXPECT_EQ(n.tag, w.tag);
        EXPECT_EQ(n.anchor, w.anchor);
        EXPECT_EQ(n.value, w.value);
        EXPECT_EQ(Span(text, n), w.span);
        EXPECT_EQ(n.start.line, w.line);
        EXPECT_EQ(n.start.column, w.column);
    }
    const Node& list = Value(*root, "list");
    ASSERT_EQ(list.children.size(), 2u);
    EXPECT_EQ(Span(text, *list.children[1]), "'b'");
    EXPECT_EQ(list.children[1]->style, Style::SingleQuoted);
    const Node& alias = Value(*root, "alias");
    // Compares addresses: the alias points at the anchored node itself, not at a copy.
    EXPECT_EQ(alias.target, &Value(*root, "anchored"));
    EXPECT_EQ(alias.Resolved().value, "ё");
    // Keys are nodes with marks of their own; this one covers 6 bytes.
    EXPECT_EQ(Span(text, *root->children[0]), "имя");
}

TEST(Parse, RepeatedKeys) {
    struct Case {
        std::string text, error;  // error empty: parses
    };
    // Keys are compared by their value without quotes, so a and 'a' collide, while a and A do not.
    // The check is per mapping, so k may appear again under another parent or in another list
    // item. The line that comes first in the message is that of the repeat.
    const Case cases[] = {
        {"a: 1\nb: 2\na: 3\n", "yaml: line 3: mapping key \"a\" already defined at line 1"},
        {"a: 1\n'a': 2\n", "yaml: line 2: mapping key \"a\" already defined at line 1"},
        {"x:\n  k: 1\n  k: 2\n", "yaml: line 3: mapping key \"k\" already defined at line 2"},
        {"{k: 1, k: 2}", "yaml: line 1: mapping key \"k\" already defined at line 1"},
        {"x:\n  k: 1\ny:\n  k: 1\n", ""},
        {"- k: 1\n- k: 2\n", ""},
        {"a: 1\nA: 2\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = Parse(c.text);
        if (c.error.empty()) {
            // GoogleTest evaluates the streamed message only when the check fails, so error() is
            // not called on a good result.
            EXPECT_TRUE(doc.has_value()) << doc.error().Message();
        } else {
            ASSERT_FALSE(doc.has_value());
            EXPECT_EQ(doc.error().Message(), c.error);
        }
    }
}

TEST(Parse, Errors) {
    const std::pair<std::string, std::string> cases[] = {
        {"a: [1\nb: 2\n", "yaml: line 2: did not find expected ',' or ']'"},
        {"a: b: c\n", "yaml: line 1: mapping values are not allowed in this context"},
        {"a:\n\tb: 1\n", "yaml: line 2: found character that cannot start any token"},
        {"a: 1\nb: \xff\n", "yaml: line 2: invalid leading UTF-8 octet"},
        {"a: *nope\n", "yaml: line 1: unknown anchor 'nope' referenced"},
        // An alias inside the node it names would make a cycle.
        {"a: &x [1, *x]\n", "yaml: line 1: unknown anchor 'x' referenced"},
        // Flow nesting is bounded, however deep the text goes.
        {"a: 1\nb: " + std::string(257, '[') + std::string(257, ']') + "\n",
         "yaml: line 2: flow collections nested deeper than 256 levels"},
        {"a: " + std::string(200000, '{') + "\n", "yaml: line 1: flow collections nested deeper than 256 levels"},
    };
    for (const auto& [text, want] : cases) {
        auto doc = Parse(text);
        ASSERT_FALSE(doc.has_value()) << text;
        EXPECT_EQ(doc.error().Message(), want);
    }
}

TEST(Parse, FlowNestingUpToTheLimit) {
    // Exactly 256 levels are accepted; the Errors test shows that 257 are not.
    auto doc = Parse("a: " + std::string(256, '[') + "x" + std::string(256, ']') + "\n");
    ASSERT_TRUE(doc) << doc.error().Message();
}

TEST(Parse, DocumentsAndEndOfInput) {
    // Input without any document is an error of its own kind, which callers can tell apart with
    // Is(ErrEndOfInput()) rather than by its text.
    for (std::string_view empty : {std::string_view(), std::string_view("# only a comment\n"), std::string_view("\n\n  \n")}) {
        auto doc = Parse(empty);
        ASSERT_FALSE(doc.has_value()) << empty;
        EXPECT_EQ(doc.error().Message(), "EOF");
        EXPECT_TRUE(doc.error().Is(ErrEndOfInput()));
    }
    // A document marker alone is a document holding null.
    auto doc = Parse("---\n");
    ASSERT_TRUE(doc.has_value());
    ASSERT_NE(doc->Content(), nullptr);
    EXPECT_EQ(ShortTag(*doc->Content()), "!!null");
    // Only the first document is read.
    doc = Parse("a: 1\n---\na: 2\n--- [\n");
    // The unclosed bracket in the third document does no harm, because reading ends after the
    // first.
    ASSERT_TRUE(doc.has_value()) << doc.error().Message();
    EXPECT_EQ(Value(*doc->Content(), "a").value, "1");
    // Moving the document keeps the nodes in place.
    const Node* content = doc->Content();
    // The pointer was taken before the move, so the check below proves that pointers into the tree
    // stay valid when the Document changes hands.
    Document moved = std::move(*doc);
    EXPECT_EQ(moved.Content(), content);
}

TEST(Resolve, ShortTags) {
    // Quotes and block style make a string, and so does the bare "!" tag, but an explicit tag wins
    // over quotes: !!int "12" is an integer. Incomplete or unsupported number forms such as 1e and
    // 1_000 remain strings, and so does yes.
    const std::pair<std::string, std::string> cases[] = {
        {"a: ", "!!null"},        {"a: ~", "!!null"},      {"a: Null", "!!null"},     {"a: ''", "!!str"},
        {"a: true", "!!bool"},    {"a: FALSE", "!!bool"},  {"a: yes", "!!str"},       {"a: 12", "!!int"},
        {"a: -0x1F", "!!int"},    {"a: 0o17", "!!int"},    {"a: 0b101", "!!int"},     {"a: 012", "!!int"},
        {"a: 1.5", "!!float"},    {"a: .5", "!!float"},    {"a: 1e9", "!!float"},     {"a: -.inf", "!!float"},
        {"a: .NaN", "!!float"},   {"a: 1e", "!!str"},      {"a: 1_000", "!!str"},     {"a: \"12\"", "!!str"},
        {"a: !!int \"12\"", "!!int"}, {"a: ! 12", "!!str"}, {"a: !x 12", "!x"},      {"a: [1]", "!!seq"},
        {"a: {b: 1}", "!!map"},   {"a: &q 1\nb: *q", "!!int"}, {"a: |\n  12\n", "!!str"},
    };
    for (const auto& [text, want] : cases) {
        auto doc = Parse(text);
        ASSERT_TRUE(doc.has_value()) << text;
        const Node& root = *doc->Content();
        // The last child is the value of the last pair. In the case with *q that is an alias, and
        // its tag comes from the anchored 1.
        EXPECT_EQ(ShortTag(*root.children.back()), want) << text;
    }
}

TEST(Resolve, Numbers) {
    EXPECT_EQ(ParseInt("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(ParseInt("-9223372036854775808"), INT64_MIN);
    // One more than INT64_MAX gives no value instead of wrapping around.
    EXPECT_EQ(ParseInt("9223372036854775808"), std::nullopt);
    EXPECT_EQ(ParseInt("+0x10"), 16);
    // Octal 17 is 1 * 8 + 7 = 15.
    EXPECT_EQ(ParseInt("0o17"), 15);
    EXPECT_EQ(ParseInt("0b11"), 3);
    EXPECT_EQ(ParseInt("1.0"), std::nullopt);
    EXPECT_EQ(ParseFloat("+1.5e3"), 1500.0);
    // ParseFloat takes integer forms too, hexadecimal included, whereas ParseInt rejects "1.0"
    // even though it is whole.
    EXPECT_EQ(ParseFloat("0x10"), 16.0);
    EXPECT_EQ(ParseFloat("-.inf"), -HUGE_VAL);
    EXPECT_TRUE(std::isnan(*ParseFloat(".nan")));
    // A number too large for a double gives no value; infinity has to be written as .inf.
    EXPECT_EQ(ParseFloat("1e400"), std::nullopt);
    EXPECT_EQ(ParseFloat("abc"), std::nullopt);
    EXPECT_EQ(ParseBool("True"), true);
    EXPECT_EQ(ParseBool("yes"), std::nullopt);
}
