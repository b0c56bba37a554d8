// Dialogue punctuation repairs and drop-cap marking.
#include "content/transform.h"

#include <algorithm>
#include <vector>

#include "common/strings.h"
#include "common/utf8.h"

namespace zevo::content {

namespace {

using common::IsSpace;
using fb2::InlineSegment;

// Reads the character at byte i and sets size to the number of bytes it takes. ASCII is answered
// here without a call to the decoder. Index i must be below s.size(), as s[i] is read unchecked,
// and callers step by size to reach the next character.
char32_t RuneAt(std::string_view s, std::size_t i, std::size_t& size) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
        size = 1;
        return static_cast<unsigned char>(s[i]);
    }
    return common::utf8::Decode(s, i, size);
}

// A set of characters given as a text.
class RuneSet {
public:
    RuneSet() = default;
    explicit RuneSet(std::string_view text) {
        for (std::size_t i = 0, n = 0; i < text.size(); i += n) runes_.push_back(RuneAt(text, i, n));
        // Contains() does a binary search, so the characters must stay sorted. Dropping duplicates
        // only shortens the list.
        std::sort(runes_.begin(), runes_.end());
        runes_.erase(std::unique(runes_.begin(), runes_.end()), runes_.end());
    }
    bool Contains(char32_t r) const { return std::binary_search(runes_.begin(), runes_.end(), r); }
    bool empty() const { return runes_.empty(); }

private:
    std::vector<char32_t> runes_;
};

// A rule with an empty From is off even when the config enables it. The field to is a view and
// owns nothing, so the config must outlive the rule.
struct Rule {
    bool enable = false;
    RuneSet from;
    std::string_view to;

    explicit Rule(const config::TextTransform& t) : enable(t.Enable && !t.From.empty()), from(t.From), to(t.To) {}
};

struct Rules {
    Rule speech, dashes, dialogue;

    explicit Rules(const config::TextTransformConfig& c) : speech(c.Speech), dashes(c.Dashes), dialogue(c.Dialogue) {}
    bool Any() const { return speech.enable || dashes.enable || dialogue.enable; }
};

// Each rule rewrites text in place and reports whether it changed anything.
bool Speech(std::string& text, const Rule& r) {
    if (text.empty()) return false;
    std::size_t n = 0;
    // Works on the very start of the text: leading white space before the character already means
    // no change, unless From lists it.
    if (!r.from.Contains(RuneAt(text, 0, n))) return false;
    std::size_t i = n;
    while (i < text.size()) {
        char32_t c = RuneAt(text, i, n);
        if (!IsSpace(c)) break;
        i += n;
    }
    // Only white space follows the character, so the text is left alone. Otherwise i is the first
    // byte to keep: with From "-" and To "~ ", the text "-  Hi" has i = 3 and becomes "~ Hi".
    if (i == text.size()) return false;
    text.replace(0, i, r.to);
    return true;
}

// Builds the result in out by copying the stretches between matches, and leaves text untouched
// when there is no match. The white space on both sides of the replaced character stays.
bool Dashes(std::string& text, const Rule& r) {
    std::string out;
    bool changed = false;
    std::size_t copied = 0;  // bytes of text already in out
    bool prevSpace = false;
    for (std::size_t i = 0, n = 0; i < text.size(); i += n) {
        char32_t c = RuneAt(text, i, n);
        // The test i + n < text.size() must come before the look at the next character, because
        // RuneAt reads its byte unchecked.
        if (i > 0 && prevSpace && i + n < text.size() && r.from.Contains(c)) {
            std::size_t m = 0;
            if (IsSpace(RuneAt(text, i + n, m))) {
                if (!changed) out.reserve(text.size() + r.to.size());
                out.append(text, copied, i - copied).append(r.to);
                copied = i + n;
                changed = true;
            }
        }
        // Set from the original character, not from To, so in "a - - b" both dashes are replaced:
        // the space between them serves as the right side of one and the left side of the other.
        prevSpace = IsSpace(c);
    }
    if (!changed) return false;
    out.append(text, copied);
    text = std::move(out);
    return true;
}

// Inserts To before a match and drops the white-space run in front of it. With From "-" and To
// "~", "Yes  - no" has pending = 3 and i = 5, so "Yes" and "~" are written and copying resumes at
// the dash, giving "Yes~- no".
bool Dialogue(std::string& text, const Rule& r) {
    std::string out;
    bool changed = false;
    std::size_t copied = 0;        // bytes of text already in out
    std::size_t pending = std::string::npos;  // start of the white-space run before i
    for (std::size_t i = 0, n = 0; i < text.size(); i += n) {
        char32_t c = RuneAt(text, i, n);
        if (IsSpace(c)) {
            if (pending == std::string::npos) pending = i;
            continue;
        }
        if (i > 0 && r.from.Contains(c)) {
            // Without white space before the character, To is inserted right at i and nothing is
            // dropped.
            std::size_t cut = pending == std::string::npos ? i : pending;
            if (!changed) out.reserve(text.size() + r.to.size());
            out.append(text, copied, cut - copied).append(r.to);
            copied = i;  // the dash itself follows
            changed = true;
        }
        // A run counts only when it touches the next character, so any other character ends it.
        // This also keeps cut from falling before copied.
        pending = std::string::npos;
    }
    if (!changed) return false;
    out.append(text, copied);
    text = std::move(out);
    return true;
}

// The order matters, since each rule sees the output of the one before: a dash written by the
// speech or dashes rule can be matched by the dialogue rule.
void Apply(std::string& text, const Rules& rules) {
    if (rules.speech.enable) Speech(text, rules.speech);
    if (rules.dashes.enable) Dashes(text, rules.dashes);
    if (rules.dialogue.enable) Dialogue(text, rules.dialogue);
}

void TransformSegment(InlineSegment& seg, const Rules& rules) {
    // The blank check keeps spacing between inline elements as it is. The rules work on a copy,
    // and the segment is assigned only if the text really differs; a rule may report a change that
    // yields the same text.
    if (seg.Kind == fb2::kInlineText && !common::TrimSpace(seg.Text).empty()) {
        std::string text(seg.Text);
        Apply(text, rules);
        if (text != seg.Text) seg.Text = text;
    }
    // Children are visited whatever the kind of the segment, so text inside nested inline elements
    // is reached too.
    for (InlineSegment& c : seg.Children) TransformSegment(c, rules);
}

void TransformSection(fb2::Section& sec, const Rules& rules) {
    for (fb2::FlowItem& it : sec.Content) {
        if (it.Kind == fb2::kFlowSection && it.Section()) {
            TransformSection(*it.Section(), rules);
        } else if (it.Kind == fb2::kFlowParagraph && it.Paragraph()) {
            for (InlineSegment& seg : it.Paragraph()->Text) TransformSegment(seg, rules);
        }
    }
}

// ---- drop caps ----

// Returns true when the paragraph has no text to decide on, so the search goes on.
bool MarkParagraph(fb2::Paragraph& p, const RuneSet& ignore) {
    for (const InlineSegment& seg : p.Text) {
        // Only the top level is examined: segments of other kinds and empty text are passed over,
        // and their children are not searched.
        if (seg.Kind != fb2::kInlineText || seg.Text.empty()) continue;
        std::size_t n = 0;
        char32_t first = RuneAt(seg.Text, 0, n);
        if (!IsSpace(first) && !ignore.Contains(first)) {
            if (!p.Style.empty()) p.Style.push_back(' ');
            p.Style.append(kDropcapClass);
        }
        // The first non-empty text settles the matter, marked or not. A paragraph opening with an
        // ignored quote mark stays unmarked and the next paragraph is not tried in its place.
        return false;
    }
    return true;
}

void MarkSection(fb2::Section& sec, const RuneSet& ignore) {
    bool decided = false;
    for (fb2::FlowItem& it : sec.Content) {
        if (it.Kind == fb2::kFlowParagraph && it.Paragraph()) {
            if (!decided && !MarkParagraph(*it.Paragraph(), ignore)) decided = true;
        } else if (it.Kind == fb2::kFlowSection && it.Section()) {
            // The nested section runs its own search with its own decided flag, so it can mark a
            // paragraph even if the outer section already has.
            MarkSection(*it.Section(), ignore);
            decided = true;
        }
    }
}

}  // namespace

std::string ApplyTextTransformations(std::string_view text, const config::TextTransformConfig& cfg) {
    std::string out(text);
    Apply(out, Rules(cfg));
    return out;
}

void TransformText(fb2::FictionBook& book, const config::TextTransformConfig& cfg) {
    Rules rules(cfg);
    if (!rules.Any()) return;
    for (fb2::Body& body : book.Bodies)
        for (fb2::Section& sec : body.Sections) TransformSection(sec, rules);
}

void MarkDropcaps(fb2::FictionBook& book, const config::DropcapsConfig& cfg) {
    if (!cfg.Enable) return;
    RuneSet ignore(cfg.IgnoreSymbols);
    for (fb2::Body& body : book.Bodies) {
        if (!body.Main()) continue;
        for (fb2::Section& sec : body.Sections) MarkSection(sec, ignore);
    }
}

}  // namespace zevo::content
