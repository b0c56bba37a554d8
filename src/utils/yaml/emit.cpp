// Writing node trees as block-style YAML. The choice between plain, quoted and block
// scalars follows libyaml's analysis of what each style can hold, so that every text
// reads back unchanged.
#include <algorithm>

#include "common/utf8.h"
#include "utils/yaml/yaml.h"

namespace zevo::utils::yaml {

using common::Error;
using common::Fail;
using common::Result;

namespace {

// Turns a node tree into YAML text. Emit creates an Emitter whose Run unwraps a document node and
// descends through Value, which hands each node to Scalar, Mapping or Sequence; these append to
// one shared buffer and call Value again for nested nodes. For a scalar, Runes decodes the text,
// Analyze works out which styles can hold it, and Scalar moves from the wanted style towards
// double quotes until one fits. The first failure is recorded and a false result unwinds the
// recursion.
bool IsBreak(char32_t c) { return c == '\r' || c == '\n' || c == 0x85 || c == 0x2028 || c == 0x2029; }
// Zero stands for the end of the text, as Analyze's at() returns it past the last character.
bool IsBlankOrEnd(char32_t c) { return c == ' ' || c == '\t' || c == 0 || IsBreak(c); }
// What the writer may put down unescaped (libyaml's set; tab and CR are escaped).
bool IsPrintable(char32_t c) {
    return c == '\n' || (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF) || (c >= 0x10000 && c <= 0x10FFFF);
}

// All but multiline are permissions, and they start out false so that a style has to be granted.
struct Analysis {
    bool multiline = false;
    bool block_plain = false;   // plain in block context
    bool single_quoted = false;
    bool block = false;         // literal block
};

// Decodes s into code points; false on invalid UTF-8.
bool Runes(std::string_view s, std::u32string& out) {
    out.clear();
    for (std::size_t i = 0; i < s.size();) {
        char32_t r;
        std::size_t size;
        if (!common::utf8::ValidAt(s, i, r, size)) return false;
        out.push_back(r);
        i += size;
    }
    return true;
}

// One pass gathers facts about the text; afterwards the styles are all granted and then withdrawn
// one by one.
Analysis Analyze(const std::u32string& s) {
    Analysis a;
    // Only quotes can show an empty text. Leaving block false also keeps it away from Literal,
    // which reads the first and last character.
    if (s.empty()) {
        a.single_quoted = true;
        return a;
    }
    bool block_indicators = false, special = false, line_breaks = false;
    bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false;
    bool break_space = false, space_break = false, previous_space = false, previous_break = false;
    auto at = [&](std::size_t i) -> char32_t { return i < s.size() ? s[i] : 0; };
    // A text beginning with "---" or "..." and then a blank or the end would read as a document
    // marker. "---a" is not caught here.
    if (s.size() >= 3 && ((s[0] == '-' && s[1] == '-' && s[2] == '-') || (s[0] == '.' && s[1] == '.' && s[2] == '.')) &&
        IsBlankOrEnd(at(3)))
        block_indicators = true;
    bool preceded_by_ws = true;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        bool followed_by_ws = IsBlankOrEnd(at(i + 1));
        if (i == 0) {
            switch (c) {
                case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*': case '!':
                case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
                    block_indicators = true;
                    break;
                case '?': case ':': case '-':
                    if (followed_by_ws) block_indicators = true;
                    break;
                default:
                    break;
            }
        } else {
            // "a:b" may stay plain, but "a: b" would read as a key and its value. A colon at the
            // very end counts as well, since at() gives 0 there. In the same way "a#b" is harmless
            // while "a #b" would start a comment.
            if (c == ':' && followed_by_ws) block_indicators = true;
            if (c == '#' && preceded_by_ws) block_indicators = true;
        }
        if (!IsPrintable(c) || c == 0x85 || c == 0x2028 || c == 0x2029) special = true;
        if (IsBreak(c)) line_breaks = true;
        if (c == ' ') {
            if (i == 0) leading_space = true;
            if (i + 1 == s.size()) trailing_space = true;
            // "a\n b" sets break_space, and "a \nb" sets space_break at the line break. The two
            // are kept apart because a literal block can hold the first but is refused for the
            // second.
            if (previous_break) break_space = true;
            previous_space = true;
            previous_break = false;
        } else if (IsBreak(c)) {
            if (i == 0) leading_break = true;
            if (i + 1 == s.size()) trailing_break = true;
            if (previous_space) space_break = true;
            previous_break = true;
            previous_space = false;
        } else {
            previous_space = previous_break = false;
        }
        preceded_by_ws = IsBlankOrEnd(c);
    }
    a.multiline = line_breaks;
    a.block_plain = a.single_quoted = a.block = true;
    // A reader strips white space around a plain scalar, so it would be lost.
    if (leading_space || leading_break || trailing_space || trailing_break) a.block_plain = false;
    if (trailing_space) a.block = false;
    // Plain and single-quoted text is folded, which drops the indentation of continuation lines; a
    // literal block keeps it.
    if (break_space) a.block_plain = a.single_quoted = false;
    // This leaves double quotes as the only choice. A tab leads here too, since IsPrintable
    // rejects it.
    if (space_break || special) a.block_plain = a.single_quoted = a.block = false;
    if (line_breaks) a.block_plain = false;
    if (block_indicators) a.block_plain = false;
    return a;
}

// Texts that a YAML 1.1 reader would take for booleans or sexagesimal numbers; quoted
// so that such readers also see text.
bool LooksLikeOldScalar(std::string_view s) {
    // The comparison is exact: "YES" is found but "yES" is not.
    static constexpr std::string_view kOldBools[] = {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO",
                                                     "on", "On", "ON", "off", "Off", "OFF"};
    if (std::find(std::begin(kOldBools), std::end(kOldBools), s) != std::end(kOldBools)) return true;
    // [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_')) ++i;
    int groups = 0;
    while (i < s.size() && s[i] == ':') {
        ++i;
        std::size_t d = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && d < 2) ++i, ++d;
        // A colon without a digit after it, as in "12:", rules the form out.
        if (d == 0) return false;
        ++groups;
    }
    // Without a colon group this is at most an ordinary number, which is not this function's
    // concern.
    if (groups == 0) return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_')) ++i;
    }
    // Anything left over makes it ordinary text: "12:30" is accepted here, "12:30pm" is not.
    return i == s.size();
}

void AppendHex(std::string& out, char prefix, char32_t c, int digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '\\';
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

void WriteDoubleQuoted(std::string& out, const std::u32string& s) {
    out += '"';
    for (char32_t c : s) {
        // In the cases below, continue moves on to the next character; only the default reaches
        // the general rules after the switch.
        switch (c) {
            case 0: out += "\\0"; continue;
            case 0x07: out += "\\a"; continue;
            case 0x08: out += "\\b"; continue;
            case 0x09: out += "\\t"; continue;
            case 0x0A: out += "\\n"; continue;
            case 0x0B: out += "\\v"; continue;
            case 0x0C: out += "\\f"; continue;
            case 0x0D: out += "\\r"; continue;
            case 0x1B: out += "\\e"; continue;
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case 0x85: out += "\\N"; continue;
            case 0x2028: out += "\\L"; continue;
            case 0x2029: out += "\\P"; continue;
            default: break;
        }
        if (IsPrintable(c) && c != 0xFEFF) {
            common::utf8::Append(out, c);
        } else if (c <= 0xFF) {
            AppendHex(out, 'x', c, 2);
        } else if (c <= 0xFFFF) {
            AppendHex(out, 'u', c, 4);
        } else {
            AppendHex(out, 'U', c, 8);
        }
    }
    out += '"';
}

void WriteSingleQuoted(std::string& out, std::string_view s) {
    out += '\'';
    for (char c : s) {
        // A quote is escaped by doubling it, so it's becomes 'it''s'. Working on bytes is enough,
        // as no byte of a multi-byte UTF-8 character equals an ASCII quote.
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
}

class Emitter {
public:
    // The upper limit keeps the step a single digit for the indentation indicator in Literal. The
    // lower one leaves at least one space between "-" and a collection that starts on the same
    // line.
    explicit Emitter(EmitOptions o) : step_(std::clamp(o.indent, 2, 9)) {}

    Result<std::string> Run(const Node& root) {
        const Node* n = &root;
        if (n->kind == NodeKind::Document) {
            if (n->children.empty()) return std::string("null\n");
            n = n->children.front();
        }
        // The error is dereferenced without a test, so a new failure path must go through Bad
        // before it returns false.
        if (!Value(*n, 0, /*in_sequence=*/false, /*root=*/true)) return common::Fail(*err_);
        return std::move(out_);
    }

private:
    void Indent(int n) { out_.append(static_cast<std::size_t>(n), ' '); }

    // Keeps the first message and returns false, so that callers can fail with a single return
    // statement.
    bool Bad(std::string msg) {
        if (!err_) err_ = Error(std::move(msg));
        return false;
    }

    // Writes a scalar; block styles go on the following lines at content_indent.
    bool Scalar(const Node& n, int content_indent, bool is_key) {
        std::u32string runes;
        if (!Runes(n.value, runes)) return Bad("yaml: invalid UTF-8 in scalar");
        Analysis a = Analyze(runes);
        Style st = n.style;
        if (st == Style::Any) {
            // A key has to stay on one line, so a multi-line key is not given a block style.
            if (a.multiline && !is_key) {
                // Text that ResolvePlain would not read as a string is quoted so that it stays
                // one. This is asked only for Style::Any; a node that requests Plain is not tested
                // for it.
                st = Style::Literal;
            } else if (ResolvePlain(n.value) == "!!str" && !LooksLikeOldScalar(n.value)) {
                st = Style::Plain;
            } else {
                st = Style::DoubleQuoted;
            }
        }
        // The order of these four checks matters, as each may hand its result to the next. With
        // Plain requested, "a\nb" first becomes single-quoted, because line breaks forbid plain,
        // and then double-quoted, because it is multi-line. "a: b" stops at single quotes.
        if (st == Style::Folded) st = Style::Literal;
        if (st == Style::Literal && (is_key || !a.block)) st = Style::DoubleQuoted;
        if (st == Style::Plain && (!a.block_plain || n.value.empty())) st = Style::SingleQuoted;
        if (st == Style::SingleQuoted && (!a.single_quoted || a.multiline)) st = Style::DoubleQuoted;
        switch (st) {
            case Style::Plain: out_ += n.value; break;
            case Style::SingleQuoted: WriteSingleQuoted(out_, n.value); break;
            case Style::Literal: Literal(runes, n.value, content_indent); break;
            default: WriteDoubleQuoted(out_, runes); break;
        }
        return true;
    }

    // The text must not be empty; Scalar ensures this because Analyze grants no block style to an
    // empty one.
    void Literal(const std::u32string& runes, std::string_view s, int content_indent) {
        out_ += '|';
        // A reader takes the indentation from the first non-empty line, so leading spaces would be
        // mistaken for part of it. The digit states the indentation outright.
        if (runes.front() == ' ' || IsBreak(runes.front())) out_ += static_cast<char>('0' + step_);
        // The sign tells the reader what to do with final line breaks: "a" gets "|-", "a\n" a bare
        // "|" and "a\n\n" gets "|+". A lone "\n" needs "+" as well, hence the size test.
        if (s.back() != '\n') {
            out_ += '-';
        } else if (s.size() == 1 || s[s.size() - 2] == '\n') {
            out_ += '+';
        }
        out_ += '\n';
        // Lines up to the last break; a text without a final break has one more line.
        std::size_t pos = 0;
        while (pos < s.size()) {
            std::size_t nl = s.find('\n', pos);
            std::string_view line = s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
            // Empty lines get no indentation, which avoids trailing spaces.
            if (!line.empty()) {
                Indent(content_indent);
                out_ += line;
            }
            out_ += '\n';
            if (nl == std::string_view::npos) break;
            pos = nl + 1;
        }
    }

    // Writes a value node after its key (or "-"), ending with a line break. The cursor
    // stands right after "key:" or "-".
    bool Value(const Node& n, int indent, bool in_sequence, bool root = false) {
        switch (n.kind) {
            case NodeKind::Scalar: {
                if (!root) out_ += ' ';
                int content = root ? step_ : indent + step_;
                if (!Scalar(n, content, false)) return false;
                // A literal block has already ended its last line; the other styles have not.
                if (out_.back() != '\n') out_ += '\n';
                return true;
            }
            case NodeKind::Mapping:
                // An empty collection has no entries to show its kind, and nothing after the key
                // would read as null, so the flow form is used.
                if (n.children.empty()) {
                    out_ += root ? "{}\n" : " {}\n";
                    return true;
                }
                if (root) return Mapping(n, 0, false);
                if (in_sequence) {
                    // "-" then the first key on the same line, at the item's indentation.
                    Indent(step_ - 1);
                    // With a step of 4, "-" and three spaces bring the cursor to indent + 4, the
                    // column where Mapping puts the remaining keys.
                    return Mapping(n, indent + step_, true);
                }
                out_ += '\n';
                return Mapping(n, indent + step_, false);
            case NodeKind::Sequence:
                if (n.children.empty()) {
                    out_ += root ? "[]\n" : " []\n";
                    return true;
                }
                if (root) return Sequence(n, 0, false);
                if (in_sequence) {
                    Indent(step_ - 1);
                    return Sequence(n, indent + step_, true);
                }
                out_ += '\n';
                return Sequence(n, indent + step_, false);
            case NodeKind::Alias:
                return Bad("yaml: aliases cannot be written");
            case NodeKind::Document:
                return Bad("yaml: a document cannot be nested");
        }
        // Reached only for a kind that the switch does not list.
        return false;
    }

    // first_inline: the cursor already stands at the first entry's position.
    bool Mapping(const Node& n, int indent, bool first_inline) {
        // Children alternate between key and value; the bound passes over a last key that has no
        // value.
        for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
            if (!(first_inline && i == 0)) Indent(indent);
            const Node& key = *n.children[i];
            if (key.kind != NodeKind::Scalar) return Bad("yaml: only scalar keys can be written");
            if (!Scalar(key, indent + step_, true)) return false;
            out_ += ':';
            if (!Value(*n.children[i + 1], indent, false)) return false;
        }
        return true;
    }

    // Passing in_sequence as true lets a nested collection begin on the line of its dash, so a
    // list in a list starts "- - " at a step of 2.
    bool Sequence(const Node& n, int indent, bool first_inline) {
        for (std::size_t i = 0; i < n.children.size(); ++i) {
            if (!(first_inline && i == 0)) Indent(indent);
            out_ += '-';
            if (!Value(*n.children[i], indent, true)) return false;
        }
        return true;
    }

    int step_;
    std::string out_;
    std::optional<Error> err_;
};

}  // namespace

// Each call has its own Emitter, which is good for one run only because Run moves the buffer out.
// After a failure the partial text is dropped with it.
Result<std::string> Emit(const Node& node, EmitOptions options) {
    Emitter e(options);
    return e.Run(node);
}

}  // namespace zevo::utils::yaml
