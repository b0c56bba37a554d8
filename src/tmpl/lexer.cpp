/*
 * Splits template source into a flat list of items with a state machine. Plain text runs up to
 * "{{", the action is then scanned token by token up to "}}", and the machine returns to text;
 * comments and trimmed whitespace leave no items. Each scanning method consumes input, emits or
 * drops what it consumed, and returns the state to run next. They share one cursor, the start of
 * the pending token and the line numbers of both. The list ends with an EOF item on success or
 * with an Error item at the first problem.
 */
#include "tmpl/lexer.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "common/quote.h"
#include "common/strings.h"
#include "common/utf8.h"

namespace zevo::tmpl::detail {

namespace utf8 = common::utf8;

namespace {

constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
constexpr std::size_t kTrimMarkerLen = 2;  // "- " or " -"
// Lies above the last code point, 0x10FFFF, so no decoded character can be mistaken for it.
constexpr char32_t kEOF = 0xFFFFFFFF;

// Other Unicode spaces do not count: a U+00A0 inside an action is reported as an unrecognized
// character.
bool IsSpace(char32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }

bool IsAlphaNumeric(char32_t r) {
    if (r == '_') return true;
    if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
    // Turns away kEOF before the cast to the signed UChar32. The scanning loops rely on this false
    // to stop at the end of input.
    if (r > 0x10FFFF) return false;
    return u_isalpha(static_cast<UChar32>(r)) || u_isdigit(static_cast<UChar32>(r));
}

// The whitespace after the dash is required, which keeps "{{-3}}" an action holding the number -3.
bool HasLeftTrimMarker(std::string_view s) {
    return s.size() >= 2 && s[0] == '-' && IsSpace(static_cast<unsigned char>(s[1]));
}
bool HasRightTrimMarker(std::string_view s) {
    return s.size() >= 2 && IsSpace(static_cast<unsigned char>(s[0])) && s[1] == '-';
}

std::size_t RightTrimLength(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && IsSpace(static_cast<unsigned char>(s[s.size() - 1 - n]))) ++n;
    return n;
}
std::size_t LeftTrimLength(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && IsSpace(static_cast<unsigned char>(s[n]))) ++n;
    return n;
}

// Error stands for "not a keyword" here and does not reach the item list; LexIdentifier then tries
// the boolean words.
ItemType KeywordOf(std::string_view w) {
    if (w == "block") return ItemType::Block;
    if (w == "break") return ItemType::Break;
    if (w == "continue") return ItemType::Continue;
    if (w == "define") return ItemType::Define;
    if (w == "else") return ItemType::Else;
    if (w == "end") return ItemType::End;
    if (w == "if") return ItemType::If;
    if (w == "range") return ItemType::Range;
    if (w == "nil") return ItemType::Nil;
    if (w == "template") return ItemType::Template;
    if (w == "with") return ItemType::With;
    return ItemType::Error;
}

// "%#U" of a character: U+0041 'A'.
std::string RuneName(char32_t r) {
    std::string s = fmt::format("U+{:04X}", static_cast<std::uint32_t>(r));
    // The range test keeps kEOF away from the character lookup and from the encoder. A tab has no
    // printable form, so it gives just U+0009.
    if (r <= 0x10FFFF && common::IsPrint(r)) {
        s += " '";
        utf8::Append(s, r);
        s += '\'';
    }
    return s;
}

// Names the method that Step runs next. RightDelim is entered only when pos_ already stands at
// "}}" or at its trim marker.
enum class State { Text, LeftDelim, Comment, RightDelim, InsideAction, Space, Identifier, Field, Variable,
                   Char, Number, Quote, RawQuote, Done };

// Between calls, [start_, pos_) is the pending token, start_line_ the line of start_ and line_ the
// line of pos_. Emit and Ignore close the token and move start_ up to pos_. The input is held as a
// view, so it must outlive the run, and Run moves the items out, so an object serves one run.
class Lexer {
public:
    explicit Lexer(std::string_view in) : in_(in) {}

    std::vector<Item> Run() {
        // A guess of one item per three bytes, which only saves reallocations; the list can still
        // grow.
        items_.reserve(in_.size() / 3 + 2);
        State st = State::Text;
        while (st != State::Done) st = Step(st);
        return std::move(items_);
    }

private:
    State Step(State st) {
        switch (st) {
            case State::Text: return LexText();
            case State::LeftDelim: return LexLeftDelim();
            case State::Comment: return LexComment();
            case State::RightDelim: return LexRightDelim();
            case State::InsideAction: return LexInsideAction();
            case State::Space: return LexSpace();
            case State::Identifier: return LexIdentifier();
            case State::Field: return LexFieldOrVariable(ItemType::Field);
            case State::Variable: return LexVariable();
            case State::Char: return LexChar();
            case State::Number: return LexNumber();
            case State::Quote: return LexQuote();
            case State::RawQuote: return LexRawQuote();
            case State::Done: break;
        }
        return State::Done;
    }

    char32_t Next() {
        if (pos_ >= in_.size()) {
            // Zero width makes a Backup after the end of input do nothing, so callers can back up
            // without testing for kEOF.
            width_ = 0;
            return kEOF;
        }
        std::size_t size = 1;
        char32_t r = static_cast<unsigned char>(in_[pos_]);
        if (r >= 0x80) r = utf8::Decode(in_, pos_, size);
        width_ = size;
        pos_ += size;
        if (r == '\n') ++line_;
        return r;
    }
    // Also restores width_, so a Backup after a Peek still undoes the Next before it.
    char32_t Peek() {
        std::size_t p = pos_, w = width_;
        int l = line_;
        char32_t r = Next();
        pos_ = p;
        width_ = w;
        line_ = l;
        return r;
    }
    // Undoes one Next. Clearing width_ turns a second call in a row into a no-op, so there is no
    // way to go back two characters.
    void Backup() {
        if (width_ > 0) {
            pos_ -= width_;
            if (pos_ < in_.size() && in_[pos_] == '\n') --line_;
            width_ = 0;
        }
    }
    bool Accept(std::string_view valid) {
        char32_t r = Next();
        // The range test must come before the cast: U+0130 cut down to a char would be 0x30 and
        // pass as '0'.
        if (r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) return true;
        Backup();
        return false;
    }
    void AcceptRun(std::string_view valid) {
        for (;;) {
            char32_t r = Next();
            if (r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) continue;
            Backup();
            return;
        }
    }
    // The item carries the offset and line where the token starts, not where it ends. line_ must
    // be correct for pos_ here, as it becomes the start line of the next token.
    void Emit(ItemType t) {
        items_.push_back(Item{t, static_cast<std::uint32_t>(start_), in_.substr(start_, pos_ - start_), start_line_, {}});
        start_ = pos_;
        start_line_ = line_;
    }
    // Recounts the newlines in the dropped range and sets line_ from the result, so callers may
    // move pos_ directly without counting lines. It relies on start_line_ being right.
    void Ignore() {
        for (std::size_t i = start_; i < pos_; ++i)
            if (in_[i] == '\n') ++start_line_;
        line_ = start_line_;
        start_ = pos_;
    }
    // Reports the position where the pending token starts, then ends the run, so no EOF item
    // follows an error.
    State Errorf(std::string msg) {
        items_.push_back(Item{ItemType::Error, static_cast<std::uint32_t>(start_), {}, start_line_, std::move(msg)});
        return State::Done;
    }

    // atRightDelim: whether the input continues with "}}" (possibly preceded by " -").
    bool AtRightDelim(bool& trim) {
        // Only looks ahead and leaves pos_ alone; trim is set on both outcomes. "}}" gives true
        // without trim, " -}}" true with trim, and " }}" false.
        std::string_view rest = in_.substr(pos_);
        if (HasRightTrimMarker(rest) && rest.substr(kTrimMarkerLen).starts_with(kRightDelim)) {
            trim = true;
            return true;
        }
        trim = false;
        return rest.starts_with(kRightDelim);
    }
    // Tells whether a word may end here. '=' is not in the list, so "$x:=1" is accepted while
    // "$x=1" needs a space before the '='.
    bool AtTerminator() {
        char32_t r = Peek();
        if (IsSpace(r)) return true;
        switch (r) {
            case kEOF: case '.': case ',': case '|': case ':': case ')': case '(': return true;
            default: break;
        }
        // A single '}' does not end a word, so the full delimiter is compared.
        return in_.substr(pos_).starts_with(kRightDelim);
    }

    State LexText() {
        std::size_t x = in_.find(kLeftDelim, pos_);
        if (x != std::string_view::npos) {
            if (x > pos_) {
                std::size_t delim = x;
                std::size_t trim = 0;
                // The marker after "{{" reaches back into the text before it. For "a \n{{- b}}"
                // the delimiter is at 3 and two whitespace bytes are trimmed, which leaves "a".
                if (HasLeftTrimMarker(in_.substr(delim + kLeftDelim.size())))
                    trim = RightTrimLength(in_.substr(start_, delim - start_));
                std::size_t text_end = delim - trim;
                // Built before Ignore, which moves start_ and start_line_ past the text. Text
                // trimmed down to nothing gives no item.
                Item it{ItemType::Text, static_cast<std::uint32_t>(start_), in_.substr(start_, text_end - start_),
                        start_line_, {}};
                pos_ = delim;
                Ignore();
                if (!it.val.empty()) items_.push_back(std::move(it));
            }
            return State::LeftDelim;
        }
        pos_ = in_.size();
        if (pos_ > start_) {
            // pos_ jumped to the end without Next, so the lines are counted here before Emit
            // copies line_.
            line_ = start_line_;
            for (std::size_t i = start_; i < pos_; ++i)
                if (in_[i] == '\n') ++line_;
            Emit(ItemType::Text);
        }
        // The EOF item is empty and sits at the end of the input. For empty input it is the sole
        // item.
        Emit(ItemType::EOF_);
        return State::Done;
    }

    State LexLeftDelim() {
        pos_ += kLeftDelim.size();
        bool trim = HasLeftTrimMarker(in_.substr(pos_));
        std::size_t after = trim ? kTrimMarkerLen : 0;
        // Comments are recognised before the delimiter is emitted, with or without a trim marker,
        // so they add nothing to the list.
        if (in_.substr(pos_ + after).starts_with(kLeftComment)) {
            pos_ += after;
            Ignore();
            return State::Comment;
        }
        // Emitted before the marker is skipped, so the item's text is just "{{". The marker is
        // then dropped by Ignore.
        Emit(ItemType::LeftDelim);
        pos_ += after;
        Ignore();
        paren_depth_ = 0;
        return State::InsideAction;
    }

    State LexComment() {
        pos_ += kLeftComment.size();
        std::size_t x = in_.find(kRightComment, pos_);
        if (x == std::string_view::npos) return Errorf("unclosed comment");
        for (std::size_t i = pos_; i < x; ++i)
            if (in_[i] == '\n') ++line_;
        pos_ = x + kRightComment.size();
        bool trim;
        if (!AtRightDelim(trim)) return Errorf("comment ends before closing delimiter");
        if (trim) pos_ += kTrimMarkerLen;
        pos_ += kRightDelim.size();
        if (trim) pos_ += LeftTrimLength(in_.substr(pos_));
        Ignore();
        return State::Text;
    }

    State LexRightDelim() {
        bool trim;
        // The result can be ignored because the states that lead here have already seen the
        // delimiter; just trim is needed.
        AtRightDelim(trim);
        if (trim) {
            pos_ += kTrimMarkerLen;
            // Drops the marker first, so the item holds only "}}". The whitespace after it is
            // dropped once the item is out.
            Ignore();
        }
        pos_ += kRightDelim.size();
        Emit(ItemType::RightDelim);
        if (trim) {
            pos_ += LeftTrimLength(in_.substr(pos_));
            Ignore();
        }
        return State::Text;
    }

    // Scans one token or picks the method for it. The closing delimiter is tested first, since
    // otherwise '}' would be emitted as an ordinary character.
    State LexInsideAction() {
        bool trim;
        if (AtRightDelim(trim)) {
            if (paren_depth_ == 0) return State::RightDelim;
            return Errorf("unclosed left paren");
        }
        char32_t r = Next();
        if (r == kEOF) return Errorf("unclosed action");
        if (IsSpace(r)) {
            Backup();
            return State::Space;
        }
        switch (r) {
            case '=': Emit(ItemType::Assign); return State::InsideAction;
            case ':':
                if (Next() != '=') return Errorf("expected :=");
                Emit(ItemType::Declare);
                return State::InsideAction;
            case '|': Emit(ItemType::Pipe); return State::InsideAction;
            case '"': return State::Quote;
            case '`': return State::RawQuote;
            case '$': return State::Variable;
            case '\'': return State::Char;
            case '.':
                if (pos_ < in_.size()) {
                    char c = in_[pos_];
                    // ".5" is a number and ".Name" a field; the character after the dot decides.
                    if (c < '0' || c > '9') return State::Field;
                }
                // Gives the dot back, because ScanNumber reads it as part of the number.
                Backup();
                return State::Number;
            case '(':
                Emit(ItemType::LeftParen);
                ++paren_depth_;
                return State::InsideAction;
            case ')':
                Emit(ItemType::RightParen);
                --paren_depth_;
                if (paren_depth_ < 0) return Errorf("unexpected right paren");
                return State::InsideAction;
            default: break;
        }
        if (r == '+' || r == '-' || (r >= '0' && r <= '9')) {
            Backup();
            return State::Number;
        }
        if (IsAlphaNumeric(r)) {
            Backup();
            return State::Identifier;
        }
        // Other printable ASCII, such as ',', is passed on as a Char item without judging it here.
        if (r < 0x80 && r >= 0x20 && r < 0x7F) {
            Emit(ItemType::Char);
            return State::InsideAction;
        }
        return Errorf("unrecognized character in action: " + RuneName(r));
    }

    // Entered with at least one space ahead, so pos_ - 1 is valid after the loop. In "a  -}}" the
    // last space belongs to the marker: the first is emitted as a Space item and LexInsideAction
    // then meets " -}}". With one space nothing is left to emit.
    State LexSpace() {
        int spaces = 0;
        while (IsSpace(Peek())) {
            Next();
            ++spaces;
        }
        // A space may begin the trim marker of the closing delimiter.
        if (HasRightTrimMarker(in_.substr(pos_ - 1)) &&
            in_.substr(pos_ - 1 + kTrimMarkerLen).starts_with(kRightDelim)) {
            // Step back before the space that belongs to the marker.
            --pos_;
            // The step back did not go through Backup, so the newline count is undone by hand.
            if (in_[pos_] == '\n') --line_;
            if (spaces == 1) {
                Ignore();
                return State::RightDelim;
            }
        }
        Emit(ItemType::Space);
        return State::InsideAction;
    }

    // The loop reads one character too many, which Backup returns. The whole word is compared with
    // the keywords, so "iffy" is an identifier.
    State LexIdentifier() {
        char32_t r;
        do {
            r = Next();
        } while (IsAlphaNumeric(r));
        Backup();
        if (!AtTerminator()) return Errorf("bad character " + RuneName(Peek()));
        std::string_view word = in_.substr(start_, pos_ - start_);
        ItemType k = KeywordOf(word);
        if (k != ItemType::Error) {
            Emit(k);
        } else if (word == "true" || word == "false") {
            Emit(ItemType::Bool);
        } else {
            Emit(ItemType::Identifier);
        }
        return State::InsideAction;
    }

    // The '$' is already consumed. On its own it is a complete variable.
    State LexVariable() {
        if (AtTerminator()) {
            Emit(ItemType::Variable);
            return State::InsideAction;
        }
        return LexFieldOrVariable(ItemType::Variable);
    }

    // Entered behind the '.' or '$', which stays in the item. A lone '.' becomes Dot. As '.' also
    // ends a word, ".a.b" gives two Field items, ".a" and ".b".
    State LexFieldOrVariable(ItemType t) {
        if (AtTerminator()) {
            Emit(t == ItemType::Variable ? ItemType::Variable : ItemType::Dot);
            return State::InsideAction;
        }
        char32_t r;
        do {
            r = Next();
        } while (IsAlphaNumeric(r));
        Backup();
        if (!AtTerminator()) return Errorf("bad character " + RuneName(Peek()));
        Emit(t);
        return State::InsideAction;
    }

    State LexChar() {
        for (;;) {
            char32_t r = Next();
            if (r == '\\') {
                // Takes the escaped character along, so the quote in '\'' does not end the
                // constant. Escapes stay undecoded in the item, which includes both quotes.
                r = Next();
                if (r != kEOF && r != '\n') continue;
                return Errorf("unterminated character constant");
            }
            if (r == kEOF || r == '\n') return Errorf("unterminated character constant");
            if (r == '\'') break;
        }
        Emit(ItemType::CharConstant);
        return State::InsideAction;
    }

    // Follows the rough shape of a number: sign, base prefix, digits, fraction, exponent, 'i'. It
    // returns false if a letter, digit or '_' comes directly after.
    bool ScanNumber() {
        Accept("+-");
        std::string_view digits = "0123456789_";
        if (Accept("0")) {
            if (Accept("xX")) {
                digits = "0123456789abcdefABCDEF_";
            } else if (Accept("oO")) {
                digits = "01234567_";
            } else if (Accept("bB")) {
                digits = "01_";
            }
        }
        AcceptRun(digits);
        if (Accept(".")) AcceptRun(digits);
        // The size tells which digit set is active: 11 is decimal and 23 hexadecimal. In "0x1e5"
        // the 'e' is thus a digit, not an exponent. Changing a set means changing these numbers
        // too.
        if (digits.size() == 11 && Accept("eE")) {
            Accept("+-");
            AcceptRun("0123456789_");
        }
        if (digits.size() == 23 && Accept("pP")) {
            Accept("+-");
            AcceptRun("0123456789_");
        }
        Accept("i");
        if (IsAlphaNumeric(Peek())) {
            // Consumes the offending character so that the error message shows it: "3abc" is
            // reported as "3a".
            Next();
            return false;
        }
        return true;
    }

    State LexNumber() {
        if (!ScanNumber()) return Errorf("bad number syntax: " + common::Quote(in_.substr(start_, pos_ - start_)));
        char32_t sign = Peek();
        if (sign == '+' || sign == '-') {
            // A second signed number makes a complex constant and must end in 'i': "1+2i" is
            // accepted, "1+2" is an error. The sign is consumed in any case, so pos_ - 1 is valid.
            if (!ScanNumber() || in_[pos_ - 1] != 'i')
                return Errorf("bad number syntax: " + common::Quote(in_.substr(start_, pos_ - start_)));
            Emit(ItemType::Complex);
        } else {
            Emit(ItemType::Number);
        }
        return State::InsideAction;
    }

    State LexQuote() {
        for (;;) {
            char32_t r = Next();
            if (r == '\\') {
                r = Next();
                if (r != kEOF && r != '\n') continue;
                return Errorf("unterminated quoted string");
            }
            if (r == kEOF || r == '\n') return Errorf("unterminated quoted string");
            if (r == '"') break;
        }
        Emit(ItemType::String);
        return State::InsideAction;
    }

    // Unlike LexQuote, a backslash has no meaning and newlines are allowed. Next counts them,
    // while the item keeps the line of its opening quote.
    State LexRawQuote() {
        for (;;) {
            char32_t r = Next();
            if (r == kEOF) return Errorf("unterminated raw quoted string");
            if (r == '`') break;
        }
        Emit(ItemType::RawString);
        return State::InsideAction;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    std::size_t start_ = 0;
    // Bytes taken by the last Next, or 0 if there is nothing to undo.
    std::size_t width_ = 0;
    int line_ = 1;
    int start_line_ = 1;
    // Open parentheses in the current action; LexLeftDelim resets it.
    int paren_depth_ = 0;
    std::vector<Item> items_;
};

}  // namespace

std::vector<Item> Lex(std::string_view text) { return Lexer(text).Run(); }

std::string ItemString(const Item& item) {
    switch (item.type) {
        case ItemType::EOF_: return "EOF";
        case ItemType::Error: return item.message;
        default: break;
    }
    // Depends on the order of the enum: types declared after Keyword are shown in angle brackets,
    // such as <range>.
    if (item.type > ItemType::Keyword) return fmt::format("<{}>", item.val);
    if (utf8::RuneCount(item.val) > 10) {
        // Finds the byte offset behind the tenth character, so the cut does not split a sequence.
        // "hello world!" has 12 characters and is shown as "hello worl"... with the dots outside
        // the quotes.
        std::size_t i = 0;
        for (int n = 0; n < 10 && i < item.val.size(); ++n) {
            std::size_t sz;
            utf8::Decode(item.val, i, sz);
            i += sz;
        }
        return common::Quote(item.val.substr(0, i)) + "...";
    }
    return common::Quote(item.val);
}

}  // namespace zevo::tmpl::detail
