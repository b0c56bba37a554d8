// The top-level loop of the parser: takes the grammar's events one by one and builds
// the stylesheet model. A top-level error ends the parse with what was read so far.
#include "css/parser.h"

#include "common/strings.h"
#include "css/detail.h"
#include "css/grammar.h"
#include "css/text.h"
#include "css/tokenizer.h"

namespace zevo::css {

namespace log = utils::log;

namespace detail {

// The first String or URL token decides and the rest of the prelude is ignored. `@import url(
// "a.css" ) screen` arrives with the token `url( "a.css" )`; cutting the prefix and the closing
// parenthesis, trimming and unquoting leaves a.css. With neither kind of token the result is
// empty, which AtRule takes as an import to drop.
std::string ExtractImportURL(std::span<const Token> prelude) {
    for (const auto& t : prelude) {
        if (t.kind == TokenKind::String) return std::string(Unquote(t.text));
        if (t.kind == TokenKind::URL) {
            std::string_view s = t.text;
            // The tokenizer reads "url(" in any letter case, so the prefix is removed in any case.
            if (common::HasPrefixFoldAscii(s, "url(")) s.remove_prefix(4);
            // The tokenizer also accepts an unquoted address cut off by the end of the text, so
            // the closing parenthesis may be absent.
            if (s.ends_with(')')) s.remove_suffix(1);
            return std::string(Unquote(common::TrimSpace(s)));
        }
    }
    return {};
}

}  // namespace detail

namespace {

// Error and End count as block ends too, so the loops that read a block stop on truncated input
// and keep what they have gathered.
bool IsBlockEnd(EventKind k) {
    return k == EventKind::EndAtRule || k == EventKind::EndRuleset || k == EventKind::Error || k == EventKind::End;
}

// The block methods pull events from the same Grammar that Run reads, so each has to consume its
// block up to the end event before it returns. The grammar, the sheet and the logger are held by
// reference and must outlive the reader.
class SheetReader {
public:
    SheetReader(Grammar& g, Stylesheet& sheet, const log::Logger& lg) : g_(g), sheet_(sheet), log_(lg) {}

    void Run() {
        for (;;) {
            const Event e = g_.Next();
            switch (e.kind) {
                case EventKind::Error:
                    log_.Debug("CSS parse error", {log::Err(common::Error(std::string(e.error)))});
                    return;
                case EventKind::End: return;
                case EventKind::AtRule: AtRule(e); break;
                case EventKind::BeginAtRule: AtRuleBlock(e); break;
                case EventKind::BeginRuleset:
                    // `h1, h2 {}` adds two items, and a ruleset whose selectors are all dropped
                    // adds none. Each item has a single member set, which lets the walks in
                    // text.cpp test the members one after another and stop at the first that is
                    // present.
                    for (auto& rule : Ruleset(e)) sheet_.Items.push_back(StylesheetItem{.Rule = std::move(rule)});
                    break;
                default: break;  // stray block ends, leftover declarations, custom properties
            }
        }
    }

private:
    void AtRule(const Event& e) {
        if (e.name == "@import") {
            std::string url = detail::ExtractImportURL(e.values);
            if (url.empty()) return;
            log_.Debug("Parsed @import", {log::String("url", url)});
            sheet_.Items.push_back(StylesheetItem{.Import = std::move(url)});
            return;
        }
        log_.Debug("Skipping @-rule", {log::String("rule", e.name)});
    }

    void AtRuleBlock(const Event& e) {
        if (e.name == "@media") {
            MediaBlock mb;
            mb.Query = detail::ParseMediaQuery(e.values);
            // Fills mb.Rules, so it has to run before the count is logged and mb is moved into the
            // sheet.
            MediaRules(mb);
            log_.Debug("Parsed @media block", {log::String("query", mb.Query.Raw),
                                               log::Int("rules", static_cast<std::int64_t>(mb.Rules.size()))});
            sheet_.Items.push_back(StylesheetItem{.MediaBlock = std::move(mb)});
            return;
        }
        if (e.name == "@font-face") {
            sheet_.Items.push_back(StylesheetItem{.FontFace = FontFaceBlock()});
            return;
        }
        log_.Debug("Skipping @-rule", {log::String("rule", e.name)});
        // Without this, rules inside an unsupported block such as @supports would reach Run and be
        // added as if they stood at top level.
        SkipAtRuleBlock();
    }

    // One Rule per selector of the list that names an element or a class, each with the
    // block's declarations.
    std::vector<Rule> Ruleset(const Event& begin) {
        // The views in selectors point into this string, so it has to live until the loop below is
        // done.
        const std::string list = Grammar::Text(begin.values);
        const std::vector<std::string_view> selectors = detail::SplitSelectors(list);
        // Read even when no selector will be kept: the ruleset's end event must be consumed here,
        // or MediaRules would take it for the end of the @media block.
        const Properties props = Declarations();
        std::vector<Rule> rules;
        rules.reserve(selectors.size());
        for (std::string_view text : selectors) {
            Selector sel = detail::ParseSelector(text, sheet_.Warnings, log_);
            // For `a, b > c, .x` this keeps a and .x; ParseSelector hands back the middle one with
            // neither Element nor Class set.
            if (sel.Element.empty() && sel.Class.empty()) continue;
            rules.push_back(Rule{.Selector = std::move(sel), .Properties = props, .SourceLine = 0});
        }
        return rules;
    }

    // Declarations up to the end of the block or an error; a later one of a name wins.
    Properties Declarations() {
        Properties::Map m;
        for (;;) {
            const Event e = g_.Next();
            if (IsBlockEnd(e.kind)) break;
            // A declaration without value tokens is passed over, so it does not erase an earlier
            // value of the same name.
            if (e.kind == EventKind::Declaration && !e.values.empty()) {
                m.insert_or_assign(std::string(e.name), detail::ParsePropertyValue(e.values));
            }
        }
        return Properties(std::move(m));
    }

    void MediaRules(MediaBlock& mb) {
        for (;;) {
            const Event e = g_.Next();
            if (IsBlockEnd(e.kind)) return;
            if (e.kind == EventKind::BeginRuleset) {
                for (auto& rule : Ruleset(e)) mb.Rules.push_back(std::move(rule));
            }
        }
    }

    // The four descriptors, each the texts of its tokens joined by single spaces.
    FontFace FontFaceBlock() {
        FontFace ff;
        for (;;) {
            const Event e = g_.Next();
            if (IsBlockEnd(e.kind)) return ff;
            if (e.kind != EventKind::Declaration || e.values.empty()) continue;
            std::string text;
            // The function token carries its own parenthesis, so `url(a.woff) format("woff")`
            // comes out as `url(a.woff) format( "woff" )`.
            for (const auto& t : e.values) {
                if (t.kind == TokenKind::Whitespace) continue;
                if (!text.empty()) text += ' ';
                text.append(t.text);
            }
            if (e.name == "font-family") {
                // Only the family loses its quotes. Those in src stay, because SplitSources needs
                // them to tell a separating comma from one inside a string.
                ff.Family = Unquote(text);
            } else if (e.name == "src") {
                ff.Src = std::move(text);
            } else if (e.name == "font-style") {
                ff.Style = std::move(text);
            } else if (e.name == "font-weight") {
                ff.Weight = std::move(text);
            }
        }
    }

    void SkipAtRuleBlock() {
        // Starts at 1 for the block whose begin event the caller has already read. A ruleset
        // inside takes it to 2 and back to 1, and the outer end event then brings it to 0.
        int depth = 1;
        for (;;) {
            const Event e = g_.Next();
            switch (e.kind) {
                case EventKind::BeginAtRule:
                case EventKind::BeginRuleset: ++depth; break;
                case EventKind::EndAtRule:
                case EventKind::EndRuleset:
                    if (--depth == 0) return;
                    break;
                case EventKind::Error:
                case EventKind::End: return;
                default: break;
            }
        }
    }

    Grammar& g_;
    Stylesheet& sheet_;
    const log::Logger& log_;
};

}  // namespace

Parser::Parser(const log::Logger& logger) : log_(logger.Named("css-parser")) {}

Stylesheet Parser::Parse(std::string_view data, std::string_view source) const {
    if (!source.empty()) {
        log_.Debug("Parsing CSS",
                   {log::String("source", source), log::Int("bytes", static_cast<std::int64_t>(data.size()))});
    }
    // The tokens are views into this string and the grammar reads those tokens, so all three
    // locals have to live until Run returns.
    const std::string text = StripCommentsAndOrphanClosers(data);
    const std::vector<Token> tokens = Tokenize(text);
    Grammar g(tokens);
    Stylesheet sheet;
    SheetReader(g, sheet, log_).Run();
    return sheet;
}

}  // namespace zevo::css
