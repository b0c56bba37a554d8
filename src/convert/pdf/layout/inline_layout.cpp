/*
 * Turns a paragraph of mixed-style text runs and inline images into finished lines. layoutInline
 * is the entry and picks a path: space-preserving text is wrapped piece by piece, runs with no
 * styling of their own go to layoutParagraph, and the rest take the styled path. There, runs
 * become words of shaped fragments, words become units that may be hyphenated, units too wide for
 * the narrowest line are cut between glyph clusters, and chosen breaks turn units into lines.
 * Styles are resolved when a fragment is made; later steps regroup glyphs through pieces that pair
 * a glyph with its fragment's style.
 */
#include "convert/pdf/layout/inline_layout.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "common/quote.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "convert/pdf/fonts/shaping.h"
#include "convert/pdf/images/geometry.h"
#include "convert/pdf/layout/classes.h"
#include "convert/pdf/model/line_metrics.h"
#include "convert/pdf/styles/merge.h"
#include "convert/pdf/styles/selectors.h"

namespace zevo::convert::pdf::layout {

namespace {

using model::paragraphStyle;
using model::shapedGlyph;

constexpr char32_t kNoBreakSpace = 0x00A0;
constexpr char32_t kSoftHyphenRune = 0x00AD;
// Runs with this class get their size from inlineRunParagraphStyle's footnote rules instead of the
// general sub/superscript scaling, and the same text is searched for inside descendant style
// names.
constexpr std::string_view kFootnoteLinkClass = "link-footnote";

// A no-break space counts as ordinary word text here, so it neither ends a word nor offers a wrap
// point in preformatted text.
bool isBreakingSpace(char32_t r) { return r != kNoBreakSpace && common::IsSpace(r); }

// The result points into the resolver's own map and is null when the resolver or the name is
// absent, so callers test it before use and must not keep it past the resolver.
const model::pdfBlockResolvedStyle* findStyle(const styles::pdfStyleResolver* resolver, std::string_view name) {
    if (resolver == nullptr) return nullptr;
    auto it = resolver->styles.find(name);
    return it == resolver->styles.end() ? nullptr : &it->second;
}

// Blank values are dropped and a repeated value keeps its first position. Position matters because
// the styles are later merged in list order, with later ones overriding earlier ones.
void appendUniqueString(std::vector<std::string>& list, std::string value) {
    if (common::TrimSpace(value).empty()) return;
    if (std::find(list.begin(), list.end(), value) != list.end()) return;
    list.push_back(std::move(value));
}

// Builds the right-hand side of the selectors a run can match. A code run with class "kw" gives
// "kw", "code" and "code.kw"; a run with no class and no code flag gives an empty list and so
// matches no descendant style.
std::vector<std::string> inlineRunSelectorCandidates(const pdfInlineRun& run) {
    std::vector<std::string> out;
    const std::vector<std::string_view> classes = splitStyleClasses(run.StyleClasses);
    for (std::string_view c : classes) appendUniqueString(out, std::string(c));
    if (run.Code || inlineRunHasStyleClass("code", run)) {
        appendUniqueString(out, "code");
        for (std::string_view c : classes) appendUniqueString(out, "code." + std::string(c));
    }
    return out;
}

// Lays a named style over the running style. A field counts as set when its Has flag is on or its
// value differs from fb, the "p" style the named style is compared with; otherwise the base value
// stays. With an fb that is not underlined, an ov with Underline true is applied even without
// HasUnderline.
paragraphStyle mergeInlineParagraphStyle(const paragraphStyle& base, const paragraphStyle& ov,
                                         const paragraphStyle& fb) {
    paragraphStyle s = styles::mergePDFParagraphFontOverrideFields(base, ov, fb, base.FontSize);
    if (ov.HasVerticalAlign || ov.VerticalAlign != fb.VerticalAlign) {
        s.VerticalAlign = ov.VerticalAlign;
        s.HasVerticalAlign = ov.HasVerticalAlign;
    }
    if (ov.HasUnderline || ov.Underline != fb.Underline) {
        s.Underline = ov.Underline;
        s.HasUnderline = ov.HasUnderline;
    }
    if (ov.HasStrikethrough || ov.Strikethrough != fb.Strikethrough) {
        s.Strikethrough = ov.Strikethrough;
        s.HasStrikethrough = ov.HasStrikethrough;
    }
    if (ov.HasPreserveSpace || ov.PreserveSpace != fb.PreserveSpace) {
        s.PreserveSpace = ov.PreserveSpace;
        s.HasPreserveSpace = ov.HasPreserveSpace;
    }
    if (ov.HasNoWrap || ov.NoWrap != fb.NoWrap) {
        s.NoWrap = ov.NoWrap;
        s.HasNoWrap = ov.HasNoWrap;
    }
    // Color has no Has flag, so a difference from the fallback is the sole sign that the style
    // sets it. A style that names the same color as "p" therefore leaves the base color in place.
    if (!(ov.Color == fb.Color)) s.Color = ov.Color;
    // Alignment, hyphenation and first-line indent belong to the whole paragraph, so they are put
    // back from base after the font merge; a style on one run must not change them.
    s.Align = base.Align;
    s.HasAlign = base.HasAlign;
    s.Hyphenation = base.Hyphenation;
    s.HasHyphenation = base.HasHyphenation;
    s.Hyphenator = base.Hyphenator;
    s.FirstLineIndent = base.FirstLineIndent;
    s.FirstLineIndentSpec = base.FirstLineIndentSpec;
    s.HasFirstLineIndent = base.HasFirstLineIndent;
    return s;
}

// Merges the styles of the run's own classes first and the ancestor--class styles second, so a
// descendant rule overrides a plain class rule on the fields both set. Without a resolver the
// paragraph style comes back unchanged, which layoutInline relies on for its space fragment.
paragraphStyle inlineClassParagraphStyle(const styles::pdfStyleResolver* resolver, const paragraphStyle& style,
                                         const pdfInlineRun& run) {
    if (resolver == nullptr) return style;
    const model::pdfBlockResolvedStyle* p = findStyle(resolver, "p");
    const paragraphStyle fallback = p != nullptr ? p->Paragraph : paragraphStyle{};
    paragraphStyle s = style;
    // When the surroundings already carry the class "code", the plain "code" style is not merged
    // again for a code run. Descendant styles such as "p--code" still apply through the second
    // loop.
    const bool codeContext = run.Code && inlineRunHasContextClass("code", run);
    for (std::string_view name : splitStyleClasses(run.StyleClasses)) {
        if (codeContext && name == "code") continue;
        if (const auto* named = findStyle(resolver, name)) s = mergeInlineParagraphStyle(s, named->Paragraph, fallback);
    }
    for (const std::string& name : inlineRunContextDescendantStyleNames(resolver, run))
        if (const auto* named = findStyle(resolver, name)) s = mergeInlineParagraphStyle(s, named->Paragraph, fallback);
    return s;
}

// The default footnote size is either 80% or 0.8em, compared with a small tolerance because the
// values are floating point. An unset spec is not the default.
bool footnoteSizeSpecIsDefault(const model::pdfCSSLengthSpec& spec) {
    if (!spec.Set) return false;
    return (spec.Unit == "%" && std::fabs(spec.Value - 80) <= 0.0001) ||
           (spec.Unit == "em" && std::fabs(spec.Value - 0.8) <= 0.0001);
}

// Tells whether a descendant style moves a footnote link away from the default look. An explicit
// size other than the default does, and so does a resolved size that differs from the fallback
// without a spec. When the size is left alone, a vertical alignment that is set to something other
// than superscript still counts.
bool paragraphStyleOverridesFootnoteSizing(const paragraphStyle& style, const paragraphStyle& fallback) {
    if (style.FontSizeSpec.Set && !footnoteSizeSpecIsDefault(style.FontSizeSpec)) return true;
    if (style.FontSizeSpec.Set || style.FontSize == fallback.FontSize)
        return (style.HasVerticalAlign || style.VerticalAlign != fallback.VerticalAlign) &&
               style.VerticalAlign != model::textVerticalAlignSuper;
    return true;
}

// True when the footnote link style is superscript at the default size and no matching descendant
// style overrides that. Only then does inlineRunParagraphStyle replace the computed size with its
// own factor; a customized style keeps the size it asked for.
bool resolverHasDefaultFootnoteLinkStyle(const styles::pdfStyleResolver* resolver, const pdfInlineRun& run) {
    if (resolver == nullptr || resolver->styles.empty()) return false;
    const auto* link = findStyle(resolver, kFootnoteLinkClass);
    if (link == nullptr || link->Paragraph.VerticalAlign != model::textVerticalAlignSuper ||
        !footnoteSizeSpecIsDefault(link->Paragraph.FontSizeSpec))
        return false;
    const paragraphStyle fallback = resolver->namedStyle("p").Paragraph;
    for (const std::string& name : inlineRunContextDescendantStyleNames(resolver, run)) {
        if (name.find(kFootnoteLinkClass) == std::string::npos) continue;
        const auto* st = findStyle(resolver, name);
        if (st != nullptr && paragraphStyleOverridesFootnoteSizing(st->Paragraph, fallback)) return false;
    }
    return true;
}

// Gives the style the run would have without its footnote link class. Script alignment is left out
// as well, so the resulting font size is that of the surrounding text and can serve as the base
// for the footnote factor without being reduced twice.
paragraphStyle inlineFootnoteContextParagraphStyle(const styles::pdfStyleResolver* resolver,
                                                   const paragraphStyle& style, const pdfInlineRun& run) {
    pdfInlineRun plain = run;
    plain.StyleClasses = removeInlineRunStyleClass(run.StyleClasses, kFootnoteLinkClass);
    return applyInlineRunDirectStyle(false, inlineClassParagraphStyle(resolver, style, plain), plain);
}

double measured(const model::shapedText& t, double size, double ls) { return model::shapedWidthPoints(t.Glyphs, size, ls); }

// What the fragments of a layout are made with: the document's images and one shaper cache.
struct fragmentInputs {
    // These are borrowed pointers, so the registry, images and cache must outlive the fragments'
    // construction. Images may be null, in which case an image fragment falls back to a square one
    // line high.
    const fonts::pdfFontRegistry* registry;
    const content::BookImages* images;
    fonts::pdfTextShaperCache* shapers;
};

// Sizes an image in points and places it against the line. Pixels scale by font size over 16: at
// 12 points, 320 by 160 pixels become 240 by 120. With maxWidth 200 both sides shrink by the same
// ratio, giving 200 by 100. A maxWidth of zero or less means no limit.
inlineImageSize imageFragmentSize(std::string_view imageID, const fonts::builtinFontFace* face, double maxWidth,
                                  const content::BookImages* images, const paragraphStyle& s) {
    double lineHeight = std::max(s.LineHeight, s.FontSize);
    if (lineHeight <= 0) lineHeight = model::pdfRootLineHeight;
    const auto [ascent, descent] = inlineLineBoxMetrics(face, lineHeight, s);
    // This square, as wide and high as the line, stands in when the image is not found or its
    // pixel size is not positive; the width limit below still applies to it.
    inlineImageSize out{lineHeight, lineHeight, 0};
    if (images != nullptr) {
        auto it = images->find(std::string(imageID));
        if (it != images->end()) {
            const images::pdfPixelSize px = images::pdfImagePixelSize(it->second.get());
            if (px.Width > 0 && px.Height > 0) {
                const double k = (s.FontSize > 0 ? s.FontSize : model::pdfRootFontSize) / 16;
                out.Width = static_cast<double>(px.Width) * k;
                out.Height = static_cast<double>(px.Height) * k;
            }
        }
    }
    if (maxWidth > 0 && out.Width > maxWidth) {
        out.Height *= maxWidth / out.Width;
        out.Width = maxWidth;
    }
    // An image taller than the line box sits on the bottom of the box; a smaller one is centered
    // in the line height. With ascent 9, descent 3 and line height 12, a height of 20 gives a
    // shift of -3, and a height of 6 gives (12 - 6) / 2 - 3 = 0.
    if (ascent + descent < out.Height) {
        out.BaselineShift = -descent;
    } else {
        out.BaselineShift = std::max((lineHeight - out.Height) / 2, 0.0) - descent;
    }
    return out;
}

// Resolves the run's style, finds the font and builds one fragment, which is the one place where
// runs turn into measured content. The text argument may be just a part of run.Text, since callers
// cut runs at spaces or newlines first.
common::Result<paragraphLineFragment> runFragment(const fragmentInputs& in, const styles::pdfStyleResolver* resolver,
                                                  std::string_view text, double maxWidth, const paragraphStyle& style,
                                                  const pdfInlineRun& run) {
    const paragraphStyle s = inlineRunParagraphStyle(resolver, style, run);
    auto font = fonts::fontForStyle(in.registry, s);
    if (!font) return common::Fail(font.error());
    const fonts::builtinFontFace& face = font->first;
    paragraphLineFragment f;
    f.FontSize = s.FontSize;
    f.FontKey = font->second;
    f.Color = s.Color;
    f.Underline = s.Underline;
    f.Strikethrough = s.Strikethrough;
    f.StyleClasses = run.StyleClasses;
    f.LinkHref = run.LinkHref;
    f.AnchorID = run.AnchorID;
    f.FootnoteID = run.FootnoteID;
    // An image fragment returns before shaping, so its Text stays empty and its Width comes from
    // the image size. Later code recognizes it by its non-empty ImageID.
    if (!run.ImageID.empty()) {
        const inlineImageSize size = imageFragmentSize(run.ImageID, &face, maxWidth, in.images, s);
        f.Width = size.Width;
        f.ImageHeight = size.Height;
        f.BaselineShift = size.BaselineShift;
        f.ImageID = run.ImageID;
        return f;
    }
    auto shaped = fonts::shapeTextByWords(in.shapers, face, text);
    if (!shaped)
        return common::Fail(common::Error::WrapWith(
            shaped.error(),
            fmt::format("shape inline text {}: {}", common::Quote(text), shaped.error().Message())));
    f.Text = std::move(*shaped);
    f.Width = measured(f.Text, s.FontSize, s.LetterSpacing);
    f.LetterSpacing = s.LetterSpacing;
    // The shift is a share of the paragraph's font size, not of the run's own size, which may
    // already be reduced. In a 10 point paragraph a subscript drops by 1.8 and a superscript rises
    // by 3.4.
    if (s.VerticalAlign == model::textVerticalAlignSub) {
        f.BaselineShift = -0.18 * style.FontSize;
    } else if (s.VerticalAlign == model::textVerticalAlignSuper) {
        f.BaselineShift = 0.34 * style.FontSize;
    }
    return f;
}

// A fragment's style without its glyphs: what the pieces of its glyphs point at.
std::shared_ptr<const paragraphLineFragment> templateOf(const paragraphLineFragment& f) {
    // Copies each field set by runFragment except Text. A field added to the fragment must be
    // added here too, or it is lost when glyphs are regrouped. Width is kept because image pieces
    // are measured by it; for glyphs it is measured anew.
    auto t = std::make_shared<paragraphLineFragment>();
    t->Width = f.Width;
    t->FontSize = f.FontSize;
    t->LetterSpacing = f.LetterSpacing;
    t->FontKey = f.FontKey;
    t->Color = f.Color;
    t->Underline = f.Underline;
    t->Strikethrough = f.Strikethrough;
    t->BaselineShift = f.BaselineShift;
    t->StyleClasses = f.StyleClasses;
    t->LinkHref = f.LinkHref;
    t->AnchorID = f.AnchorID;
    t->FootnoteID = f.FootnoteID;
    t->ImageID = f.ImageID;
    t->ImageHeight = f.ImageHeight;
    return t;
}

// Decides whether neighbouring glyphs can share one fragment. Width and StyleClasses are not
// compared: width is recomputed for the group, and glyphs that differ just in class names join
// under the first one's names.
bool sameFragmentStyle(const paragraphLineFragment& a, const paragraphLineFragment& b) {
    return a.FontSize == b.FontSize && a.LetterSpacing == b.LetterSpacing && a.FontKey == b.FontKey &&
           a.Color == b.Color && a.Underline == b.Underline && a.Strikethrough == b.Strikethrough &&
           a.BaselineShift == b.BaselineShift && a.LinkHref == b.LinkHref && a.AnchorID == b.AnchorID &&
           a.FootnoteID == b.FootnoteID && a.ImageID == b.ImageID && a.ImageHeight == b.ImageHeight;
}

int fragmentGlyphs(std::span<const paragraphLineFragment> fragments) {
    int n = 0;
    for (const auto& f : fragments) n += static_cast<int>(f.Text.Glyphs.size());
    return n;
}

double fragmentWidths(std::span<const paragraphLineFragment> fragments) {
    double w = 0;
    for (const auto& f : fragments) w += f.Width;
    return w;
}

std::string eraseSoftHyphens(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Decode reports in n how many bytes the character took, and the loop advances by it, so the
    // text is cut at character boundaries.
    for (std::size_t i = 0, n = 0; i < s.size(); i += n) {
        const char32_t r = common::utf8::Decode(s, i, n);
        if (r != kSoftHyphenRune) out.append(s.substr(i, n));
    }
    return out;
}

int runeCount(std::string_view s) {
    int count = 0;
    for (std::size_t i = 0, n = 0; i < s.size(); i += n, ++count) common::utf8::Decode(s, i, n);
    return count;
}

// Splits runs into words at breaking spaces. A word may span several runs: "Hello wor" followed by
// a bold "ld now" gives "Hello", then one word with the fragments "wor" and "ld", then "now". A
// run boundary alone is no word boundary.
common::Result<std::vector<paragraphInlineWord>> inlineParagraphWords(const fragmentInputs& in,
                                                                      const styles::pdfStyleResolver* resolver,
                                                                      std::span<const pdfInlineRun> runs,
                                                                      double maxWidth, const paragraphStyle& style) {
    std::vector<paragraphInlineWord> words;
    paragraphInlineWord word;
    std::string segment;
    // Shapes the collected text in the run's style and adds it to the current word. It must run
    // before the loop moves on to another run, since the segment would otherwise be shaped in the
    // wrong style.
    const auto flushSegment = [&](const pdfInlineRun& run) -> common::Status {
        if (segment.empty()) return common::Ok();
        auto f = runFragment(in, resolver, segment, maxWidth, style, run);
        if (!f) return common::Fail(f.error());
        word.Fragments.push_back(std::move(*f));
        word.Text += segment;
        segment.clear();
        return common::Ok();
    };
    // A word without fragments or visible text is dropped, so repeated, leading or trailing spaces
    // create no empty words. The word is reset afterwards because its contents were moved out.
    const auto emitWord = [&] {
        if (!word.Fragments.empty() || !common::TrimSpace(eraseSoftHyphens(word.Text)).empty())
            words.push_back(std::move(word));
        word = paragraphInlineWord{};
    };
    for (const pdfInlineRun& run : runs) {
        // An image attaches to the word being built, with no break before or after it unless the
        // neighbouring text has a space there. It adds a fragment but no text.
        if (!run.ImageID.empty()) {
            auto f = runFragment(in, resolver, "", maxWidth, style, run);
            if (!f) return common::Fail(f.error());
            word.Fragments.push_back(std::move(*f));
            continue;
        }
        const std::string_view text = run.Text;
        for (std::size_t i = 0, n = 0; i < text.size(); i += n) {
            const char32_t r = common::utf8::Decode(text, i, n);
            // With NoWrap, spaces stay inside the segment, so the whole paragraph becomes a single
            // word that later steps keep in one unit.
            if (style.NoWrap || !isBreakingSpace(r)) {
                segment.append(text.substr(i, n));
                continue;
            }
            if (auto st = flushSegment(run); !st) return common::Fail(st.error());
            emitWord();
        }
        if (auto st = flushSegment(run); !st) return common::Fail(st.error());
    }
    emitWord();
    return words;
}

// Makes the hyphen shown when a line ends inside a word. It takes font, color, link and shift from
// the last fragment of the part before it, so a word ending in bold gets a bold hyphen. An empty
// part yields no hyphen and zero width.
common::Result<std::pair<std::vector<paragraphLineFragment>, double>> inlineHyphenFragments(
    const fragmentInputs& in, std::span<const paragraphLineFragment> fragments) {
    std::pair<std::vector<paragraphLineFragment>, double> out;
    if (fragments.empty()) return out;
    const paragraphLineFragment& last = fragments.back();
    auto face = fonts::resolvePDFFontFace(in.registry, last.FontKey);
    if (!face) return common::Fail(face.error());
    auto shaped = fonts::shapeTextByWords(in.shapers, *face, "-");
    if (!shaped) return common::Fail(common::Error::Wrap(shaped.error(), "shape inline hyphen"));
    paragraphLineFragment h = *templateOf(last);
    h.Text = std::move(*shaped);
    // One letter space is added for the gap between the word part and the hyphen. Negative spacing
    // adds nothing here, so it does not narrow the hyphen further.
    h.Width = measured(h.Text, h.FontSize, h.LetterSpacing) + std::max(h.LetterSpacing, 0.0);
    out.second = h.Width;
    out.first.push_back(std::move(h));
    return out;
}

// A glyph that stands for two or more characters.
bool glyphSpansCharacters(const shapedGlyph& g) {
    // Such a glyph, for example one for the two letters "fi", breaks the one-glyph-per-character
    // count that inlineParagraphUnits uses to divide words, so it makes that code keep the word
    // whole.
    if (g.ClusterEnd - g.ClusterStart >= 2) return true;
    if (!g.Source.empty()) return runeCount(g.Source) > 1;
    return false;
}

// Turns words into the units that line breaking works on, one for a word that stays whole or one
// for each hyphenation part. Words are taken by mutable reference because the fragments of whole
// words are moved out; the caller must not use them afterwards.
common::Result<std::vector<paragraphUnit>> inlineParagraphUnits(const fragmentInputs& in,
                                                                std::vector<paragraphInlineWord>& words,
                                                                const paragraphStyle& style) {
    std::vector<paragraphUnit> units;
    units.reserve(words.size() + words.size() / 2);
    std::vector<inlineGlyphPiece> pieces;
    for (std::size_t i = 0; i < words.size(); ++i) {
        paragraphInlineWord& word = words[i];
        bool image = false, spans = false;
        for (const auto& f : word.Fragments) {
            if (!f.ImageID.empty()) image = true;
            for (const auto& g : f.Text.Glyphs)
                if (glyphSpansCharacters(g)) spans = true;
        }
        // Words with an image, under NoWrap or with a multi-character glyph become one unit that
        // ends the word. They are not hyphenated, since their glyphs cannot be matched to
        // characters by counting. Images also get no computed overhang, as it is measured from
        // glyph ink.
        if (image || style.NoWrap || spans) {
            paragraphUnit u;
            u.Text = eraseSoftHyphens(word.Text);
            u.Width = fragmentWidths(word.Fragments);
            u.WordIndex = static_cast<int>(i);
            u.EndWord = true;
            u.GlyphCount = fragmentGlyphs(word.Fragments);
            if (!image) u.RightOverhang = paragraphFragmentsRightOverhang(word.Fragments, u.Width);
            u.Fragments = std::move(word.Fragments);
            units.push_back(std::move(u));
            continue;
        }
        std::vector<paragraphWordPart> parts = hyphenatedWordParts(word.Text, style.Hyphenator, style.Hyphenation);
        pieces.clear();
        for (const auto& f : word.Fragments) {
            const auto tpl = templateOf(f);
            for (const auto& g : f.Text.Glyphs) {
                // Soft hyphens mark possible breaks and are not drawn, so their glyphs are left
                // out before glyphs are dealt out to the parts. Keeping them would shift the count
                // for the parts that follow.
                if (g.Rune == kSoftHyphenRune) continue;
                pieces.push_back(inlineGlyphPiece{g, *tpl, false});
            }
        }
        // Parts take glyphs in order, one for each character. For parts "typo" and "graphy" the
        // first takes glyphs 0 to 3 and the last takes the remainder. The min calls keep both ends
        // inside the list when there are fewer glyphs than characters.
        std::size_t next = 0;
        for (std::size_t j = 0; j < parts.size(); ++j) {
            paragraphWordPart& part = parts[j];
            std::size_t take = static_cast<std::size_t>(runeCount(part.Text));
            // Glyphs left over at the end of the word go with its last part.
            if (j + 1 == parts.size()) take = pieces.size() - std::min(next, pieces.size());
            const std::size_t from = std::min(next, pieces.size());
            const std::size_t to = std::min(from + take, pieces.size());
            next = to;
            paragraphUnit u;
            u.Fragments = inlinePiecesToFragments(std::span<const inlineGlyphPiece>(pieces).subspan(from, to - from));
            u.Width = fragmentWidths(u.Fragments);
            u.GlyphCount = fragmentGlyphs(u.Fragments);
            u.RightOverhang = paragraphFragmentsRightOverhang(u.Fragments, u.Width);
            if (!part.HyphenText.empty()) {
                auto hyphen = inlineHyphenFragments(in, u.Fragments);
                if (!hyphen) return common::Fail(hyphen.error());
                u.HyphenFragments = std::move(hyphen->first);
                u.HyphenWidth = hyphen->second;
                u.HyphenGlyphCount = fragmentGlyphs(u.HyphenFragments);
                // The overhang of the hyphen is measured on part and hyphen together, because the
                // hyphen's ink starts where the part ends and the result is relative to their
                // combined width.
                std::vector<paragraphLineFragment> both = u.Fragments;
                both.insert(both.end(), u.HyphenFragments.begin(), u.HyphenFragments.end());
                u.HyphenRightOverhang = paragraphFragmentsRightOverhang(both, u.Width + u.HyphenWidth);
            }
            takeWordPart(u, part, i, j, parts.size());
            units.push_back(std::move(u));
        }
    }
    return units;
}

struct lineFragments {
    std::vector<paragraphLineFragment> Fragments;
    std::string Text;
    double Width = 0;
};

// Joins a line's units. A space goes in only where the word index changes, so indexes 0, 0, 1 give
// one space, before the third unit, and the parts of a word meet without a gap. Text and Width
// grow in step with Fragments.
lineFragments inlineParagraphLineFragments(std::span<const paragraphUnit> units, bool hyphenAfter,
                                           const paragraphLineFragment& space) {
    lineFragments out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const paragraphUnit& u = units[i];
        if (i > 0 && u.WordIndex != units[i - 1].WordIndex) {
            out.Fragments.push_back(space);
            out.Text += ' ';
            out.Width += space.Width;
        }
        out.Fragments.insert(out.Fragments.end(), u.Fragments.begin(), u.Fragments.end());
        out.Text += u.Text;
        out.Width += u.Width;
    }
    // The hyphen belongs to the last unit, the one the line breaks after. Hyphens prepared for
    // earlier units on the line stay unused.
    if (hyphenAfter && !units.empty()) {
        const paragraphUnit& last = units.back();
        out.Fragments.insert(out.Fragments.end(), last.HyphenFragments.begin(), last.HyphenFragments.end());
        out.Text += last.HyphenText;
        out.Width += last.HyphenWidth;
    }
    return out;
}

// ---- emergency clusters of mixed-style units ----

struct inlineEmergencyCluster {
    std::string Text;
    std::vector<inlineGlyphPiece> Pieces;
};

// Groups a unit's glyphs into the smallest pieces an emergency split may separate. Consecutive
// glyphs with the same cluster range stay together, and the text comes from the glyph's source or,
// failing that, its rune.
std::vector<inlineEmergencyCluster> inlineEmergencyClusters(const paragraphUnit& unit) {
    std::vector<inlineEmergencyCluster> clusters;
    for (const paragraphLineFragment& f : unit.Fragments) {
        const auto tpl = templateOf(f);
        // Reset for each fragment because fragments are shaped separately, so equal cluster ranges
        // in two fragments do not mean the same cluster.
        bool inFragment = false;
        int firstStart = 0, firstEnd = 0;
        for (const shapedGlyph& g : f.Text.Glyphs) {
            std::string text = g.Source;
            if (text.empty() && g.Rune != 0) common::utf8::Append(text, g.Rune);
            if (inFragment && g.ClusterStart == firstStart && g.ClusterEnd == firstEnd) {
                inlineEmergencyCluster& c = clusters.back();
                if (c.Text.empty()) c.Text = std::move(text);
                c.Pieces.push_back(inlineGlyphPiece{g, *tpl, false});
                continue;
            }
            inFragment = true;
            firstStart = g.ClusterStart;
            firstEnd = g.ClusterEnd;
            clusters.push_back(inlineEmergencyCluster{std::move(text), {inlineGlyphPiece{g, *tpl, false}}});
        }
    }
    // The second pass joins clusters without text, or starting with a combining mark, to the one
    // before, so an accent is not parted from its letter by a line break. A first cluster has
    // nothing before it and stays on its own.
    std::vector<inlineEmergencyCluster> merged;
    merged.reserve(clusters.size());
    for (inlineEmergencyCluster& c : clusters) {
        if (!merged.empty() && (c.Text.empty() || startsWithCombiningMark(c.Text))) {
            inlineEmergencyCluster& prev = merged.back();
            prev.Text += c.Text;
            for (auto& p : c.Pieces) prev.Pieces.push_back(std::move(p));
            continue;
        }
        merged.push_back(std::move(c));
    }
    return merged;
}

// ---- preformatted ----

bool breakableSpacePiece(const inlineGlyphPiece& p) { return !p.Newline && isBreakingSpace(p.Glyph.Rune); }

// Glyph widths are in thousandths of the font size: a width of 600 at 10 points gives 6. An image
// piece has an empty glyph, so its width is read from the template.
double preformattedPieceWidth(const inlineGlyphPiece& p) {
    if (!p.Template.ImageID.empty()) return p.Template.Width;
    return p.Template.FontSize * p.Glyph.Width / 1000;
}

std::span<const inlineGlyphPiece> trimTrailingBreakableSpacePieces(std::span<const inlineGlyphPiece> s) {
    while (!s.empty() && breakableSpacePiece(s.back())) s = s.first(s.size() - 1);
    return s;
}
std::span<const inlineGlyphPiece> trimLeadingBreakableSpacePieces(std::span<const inlineGlyphPiece> s) {
    while (!s.empty() && breakableSpacePiece(s.front())) s = s.subspan(1);
    return s;
}
// An empty span gives false on purpose, unlike std::all_of, which would report true for it.
bool allBreakableSpacePieces(std::span<const inlineGlyphPiece> s) {
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), breakableSpacePiece);
}
// The position after the last breakable space, or -1.
long lastBreakIndex(std::span<const inlineGlyphPiece> s) {
    for (std::size_t i = s.size(); i > 0; --i)
        if (breakableSpacePiece(s[i - 1])) return static_cast<long>(i);
    return -1;
}

// Flattens runs into one list of glyphs, images and newline marks, so wrapping can cross run
// boundaries. Text is shaped segment by segment between newlines; "a\n\nb" gives a, two newline
// marks and b, and the empty segment between them is not shaped.
common::Result<std::vector<inlineGlyphPiece>> preformattedPieces(const fragmentInputs& in,
                                                                 const styles::pdfStyleResolver* resolver,
                                                                 std::span<const pdfInlineRun> runs, double maxWidth,
                                                                 const paragraphStyle& style) {
    std::vector<inlineGlyphPiece> pieces;
    std::string text;
    for (const pdfInlineRun& run : runs) {
        if (!run.ImageID.empty()) {
            auto f = runFragment(in, resolver, "", maxWidth, style, run);
            if (!f) return common::Fail(f.error());
            pieces.push_back(inlineGlyphPiece{{}, std::move(*f), false});
            continue;
        }
        text.clear();
        for (std::size_t i = 0; i < run.Text.size(); ++i) {
            const char c = run.Text[i];
            // Within a run, a carriage return becomes a newline, and a line feed right after it is
            // skipped so that the pair counts as one line end.
            if (c == '\r') {
                text += '\n';
                if (i + 1 < run.Text.size() && run.Text[i + 1] == '\n') ++i;
            } else {
                text += c;
            }
        }
        std::string_view rest = text;
        while (true) {
            const std::size_t lf = rest.find('\n');
            const std::string_view segment = rest.substr(0, lf);
            if (!segment.empty()) {
                auto f = runFragment(in, resolver, segment, maxWidth, style, run);
                if (!f) return common::Fail(f.error());
                const auto tpl = templateOf(*f);
                for (const shapedGlyph& g : f->Text.Glyphs) pieces.push_back(inlineGlyphPiece{g, *tpl, false});
            }
            if (lf == std::string_view::npos) break;
            pieces.push_back(inlineGlyphPiece{{}, {}, true});
            rest = rest.substr(lf + 1);
        }
    }
    return pieces;
}

}  // namespace

// ---- run classes and text ----

namespace {

// Runs are joined without a separator, since the spaces between words are part of their text. Only
// the ends of the whole are trimmed.
template <typename Runs>
std::string joinedText(const Runs& runs) {
    std::string out;
    for (const auto& r : runs) out += r.Text;
    return std::string(common::TrimSpace(out));
}

}  // namespace

std::string plainInlineRunText(std::span<const pdfInlineRun> runs) { return joinedText(runs); }
std::string plainInlineRunText(const model::pdfRunList& runs) { return joinedText(runs); }

bool inlineRunHasStyleClass(std::string_view className, const pdfInlineRun& run) {
    return hasPDFStyleClass(run.StyleClasses, className);
}

bool inlineRunHasContextClass(std::string_view className, const pdfInlineRun& run) {
    return hasPDFStyleClass(run.ContextClasses, className);
}

// Drops each occurrence of the name and rejoins the others with single spaces, in the order
// splitStyleClasses returned them.
std::string removeInlineRunStyleClass(std::string_view classes, std::string_view remove) {
    std::string out;
    for (std::string_view name : splitStyleClasses(classes)) {
        if (name == remove) continue;
        if (!out.empty()) out += ' ';
        out.append(name);
    }
    return out;
}

// ---- run styles ----

std::vector<std::string> inlineRunContextDescendantStyleNames(const styles::pdfStyleResolver* resolver,
                                                              const pdfInlineRun& run) {
    // Returns the existing styles named ancestor--candidate that match the run. The document-wide
    // __html__ and __body__ come first and the context classes follow in their listed order; since
    // callers merge the styles in this order, a context class overrides the two general ones.
    std::vector<std::string> out;
    if (resolver == nullptr) return out;
    std::vector<std::string_view> ancestors = {"__html__", "__body__"};
    for (std::string_view c : splitStyleClasses(run.ContextClasses)) ancestors.push_back(c);
    const std::vector<std::string> candidates = inlineRunSelectorCandidates(run);
    std::string name;
    for (std::string_view a : ancestors) {
        for (const std::string& c : candidates) {
            name.assign(a);
            name += "--";
            name += c;
            if (findStyle(resolver, name) != nullptr) appendUniqueString(out, name);
        }
    }
    return out;
}

// Applies the run's own flags on top of the class styles. Flags can switch an effect on but not
// off, so bold set by a class survives a run without Bold. Passing false for includeScript leaves
// vertical alignment as it was.
model::paragraphStyle applyInlineRunDirectStyle(bool includeScript, model::paragraphStyle s,
                                                const pdfInlineRun& run) {
    if (run.Bold) s.Bold = true;
    if (run.Italic) s.Italic = true;
    if (run.Underline) s.Underline = true;
    if (run.Strikethrough) s.Strikethrough = true;
    if (run.Code) {
        s.FontFamily = "monospace";
        // Code without its own "code" class is reduced to 70 percent, so 10 points become 7. With
        // the class, the size is left to the merged styles.
        if (!inlineRunHasStyleClass("code", run)) s.FontSize *= 0.7;
    }
    if (includeScript) {
        if (run.Subscript) s.VerticalAlign = model::textVerticalAlignSub;
        if (run.Superscript) s.VerticalAlign = model::textVerticalAlignSuper;
    }
    return s;
}

// Returns the first heading level found in the context classes, or 0 outside a heading. Several of
// the names matched here are ones inlineRunContextClassesForBlock produces, so the two must change
// together.
int inlineRunHeadingLevel(const pdfInlineRun& run) {
    for (std::string_view c : splitStyleClasses(run.ContextClasses)) {
        if (c.size() == 2 && c[0] == 'h' && c[1] >= '1' && c[1] <= '6') return c[1] - '0';
        if (c == "body-title" || c == "chapter-title" || c == "body-title-header" || c == "chapter-title-header")
            return 1;
        if (c == "section-title-h2" || c == "section-title-header") return 2;
    }
    return 0;
}

double inlineFootnoteLinkFontSizeFactor(const pdfInlineRun& run) {
    const bool heading = inlineRunHeadingLevel(run) > 0;
    if (run.Superscript) return heading ? 0.7 : 0.75;
    return heading ? 0.9 : 0.8;
}

// Combines class styles, direct flags and script sizing into the final style of a run. Footnote
// links leave early and so avoid the 0.72 reduction below, whichever way their size was decided.
model::paragraphStyle inlineRunParagraphStyle(const styles::pdfStyleResolver* resolver,
                                              const model::paragraphStyle& style, const pdfInlineRun& run) {
    paragraphStyle s = applyInlineRunDirectStyle(true, inlineClassParagraphStyle(resolver, style, run), run);
    if (inlineRunHasStyleClass(kFootnoteLinkClass, run)) {
        if (resolverHasDefaultFootnoteLinkStyle(resolver, run)) {
            // The factor applies to the surrounding text's size, not to the size already reduced
            // by the link style. In 12 point body text a superscript link gets 12 * 0.75 = 9
            // points and another link 9.6. Letter spacing scales alike to keep its proportion.
            const paragraphStyle c = inlineFootnoteContextParagraphStyle(resolver, style, run);
            const double k = inlineFootnoteLinkFontSizeFactor(run);
            s.FontSize = c.FontSize * k;
            s.LetterSpacing = c.LetterSpacing * k;
        }
        return s;
    }
    // Other sub- and superscripts shrink to 72 percent, so 12 points become 8.64, and letter
    // spacing shrinks with them. The baseline shift is set later, in runFragment, from the
    // unreduced paragraph size.
    if (s.VerticalAlign == model::textVerticalAlignSub || s.VerticalAlign == model::textVerticalAlignSuper) {
        s.FontSize *= 0.72;
        s.LetterSpacing *= 0.72;
    }
    return s;
}

// ---- fragments ----

common::Result<paragraphLineFragment> inlineRunFragment(const fonts::pdfFontRegistry* registry,
                                                        const styles::pdfStyleResolver* resolver,
                                                        std::string_view text, double maxWidth,
                                                        const model::pdfDocumentSpec& doc,
                                                        const model::paragraphStyle& style, const pdfInlineRun& run) {
    const fragmentInputs in{registry, doc.Images, doc.TextShapers.get()};
    return runFragment(in, resolver, text, maxWidth, style, run);
}

inlineImageSize inlineImageFragmentSize(std::string_view imageID, const fonts::builtinFontFace* face, double maxWidth,
                                        const model::pdfDocumentSpec& doc, const model::paragraphStyle& style) {
    return imageFragmentSize(imageID, face, maxWidth, doc.Images, style);
}

// Returns the distances from the baseline to the top and bottom of the line box. Spare line height
// is divided equally: at 10 points without a face, ascent 8 and descent 2 in a 12 point line give
// 9 and 3. If the line height is smaller than the two together, nothing is cut and the box is
// higher than the line.
std::pair<double, double> inlineLineBoxMetrics(const fonts::builtinFontFace* face, double lineHeight,
                                               const model::paragraphStyle& style) {
    const double f = style.FontSize > 0 ? style.FontSize : model::pdfRootFontSize;
    double a = 0.8 * f, d = 0.2 * f;
    if (face != nullptr && face->UnitsPerEm > 0) {
        const double fa = f * face->Ascent / face->UnitsPerEm;
        // Descent is negative in the face for ink below the baseline, hence the sign change.
        // Metrics with a non-positive ascent or a descent of the wrong sign are ignored in favor
        // of the 0.8 and 0.2 defaults.
        const double fd = f * -face->Descent / face->UnitsPerEm;
        if (fa > 0 && fd >= 0) {
            a = fa;
            d = fd;
        }
    }
    const double leading = std::max(lineHeight - a - d, 0.0);
    return {a + leading / 2, d + leading / 2};
}

// Rebuilds fragments from pieces, the reverse of taking a fragment apart with templateOf.
// Neighbouring pieces of equal style become one fragment with a newly measured width, while an
// image piece becomes a fragment of its own and ends the group before it.
std::vector<paragraphLineFragment> inlinePiecesToFragments(std::span<const inlineGlyphPiece> pieces) {
    std::vector<paragraphLineFragment> out;
    std::size_t i = 0;
    while (i < pieces.size()) {
        const paragraphLineFragment& tpl = pieces[i].Template;
        if (!tpl.ImageID.empty()) {
            out.push_back(tpl);
            out.back().Text = {};
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < pieces.size() && pieces[j].Template.ImageID.empty() && sameFragmentStyle(pieces[j].Template, tpl))
            ++j;
        paragraphLineFragment f = tpl;
        f.Text = {};
        f.Text.Glyphs.reserve(j - i);
        for (std::size_t k = i; k < j; ++k) {
            f.Text.Glyphs.push_back(pieces[k].Glyph);
            // Glyph 0 stays in the glyph list, where it still counts for width, but is not
            // recorded among the used glyphs.
            if (pieces[k].Glyph.GlyphID != 0) f.Text.Used.Put(pieces[k].Glyph);
        }
        f.Width = measured(f.Text, f.FontSize, f.LetterSpacing);
        out.push_back(std::move(f));
        i = j;
    }
    return out;
}

// Measures how far visible ink reaches past the given advance width, as a slanted last letter can.
// Ink ending at 51.5 in a width of 50 gives 1.5; ink that stops short, or no ink, gives 0.
double paragraphFragmentsRightOverhang(std::span<const paragraphLineFragment> fragments, double width) {
    double x = 0, right = 0;
    bool ink = false;
    for (const paragraphLineFragment& f : fragments) {
        const model::pdfInkBounds b = model::shapedTextVisualBounds(f.Text.Glyphs, f.FontSize, f.LetterSpacing, 0);
        if (b.OK) {
            // The first fragment with ink sets right directly, even to a negative value; taking a
            // maximum with the initial 0 would invent an edge that no glyph reaches.
            right = ink ? std::max(right, x + b.Right) : x + b.Right;
            ink = true;
        }
        x += f.Width;
    }
    if (!ink) return 0;
    return std::max(right - width, 0.0);
}

// ---- run context ----

namespace {

// Puts the new context classes ahead of those a run already has, so the enclosing block's classes
// precede inner ones. Blank context leaves the runs untouched.
std::vector<pdfInlineRun> withContext(std::vector<pdfInlineRun> out, std::string_view contextClasses) {
    if (common::TrimSpace(contextClasses).empty() || out.empty()) return out;
    for (pdfInlineRun& r : out) r.ContextClasses = joinStyleClasses({contextClasses, r.ContextClasses});
    return out;
}

}  // namespace

std::vector<pdfInlineRun> contextInlineRuns(std::span<const pdfInlineRun> runs, std::string_view contextClasses) {
    return withContext(std::vector<pdfInlineRun>(runs.begin(), runs.end()), contextClasses);
}
std::vector<pdfInlineRun> contextInlineRuns(const model::pdfRunList& runs, std::string_view contextClasses) {
    return withContext(runs, contextClasses);
}

// Builds the context string that descendant styles are matched against. An explicit style name
// wins; otherwise the block kind supplies one, with headings of depth 1 or less named as chapter
// titles and deeper ones as section titles.
std::string inlineRunContextClassesForBlock(const model::pdfTextBlock& block) {
    std::string name = block.StyleName.str();
    if (name.empty()) {
        switch (block.Kind) {
            case model::pdfBlockHeading: name = block.Depth <= 1 ? "chapter-title-header" : "section-title-header"; break;
            case model::pdfBlockSubtitle: name = "section-subtitle"; break;
            case model::pdfBlockPoem: name = "verse"; break;
            case model::pdfBlockTextAuthor: name = "text-author"; break;
            case model::pdfBlockEmptyLine: name = "emptyline"; break;
            case model::pdfBlockImage: name = "image"; break;
            case model::pdfBlockTOCEntry: name = "toc-item"; break;
            case model::pdfBlockTable: name = "table"; break;
            default: name = "p"; break;
        }
    }
    const std::string tag = styles::pdfElementTagForBlock(block);
    return joinStyleClasses({block.ContextClasses, tag, name, block.StyleClasses});
}

// ---- emergency splits ----

std::vector<paragraphUnit> splitInlineEmergencyParagraphUnits(std::vector<paragraphUnit> units,
                                                              const paragraphLineShape& shape, double maxWidth,
                                                              const model::paragraphStyle& style) {
    // Under NoWrap an overlong unit is left to overflow, because cutting it would create the line
    // break the style forbids.
    if (style.NoWrap || units.empty()) return units;
    // The check uses the narrowest line of the paragraph, since it is not yet known on which line
    // a unit will land.
    const double narrowest = paragraphNarrowestLineWidth(maxWidth, style, shape);
    const auto needsSplit = [&](const paragraphUnit& u) {
        // The hyphen counts toward the width because a unit may have to end a line with it. The
        // 0.001 margin keeps rounding from splitting a unit that fits exactly, and text of fewer
        // than two characters cannot be split.
        if (!(narrowest + 0.001 < u.Width + u.HyphenWidth) || u.Fragments.empty() || runeCount(u.Text) < 2)
            return false;
        for (const auto& f : u.Fragments)
            if (!f.ImageID.empty()) return false;
        return true;
    };
    if (std::none_of(units.begin(), units.end(), needsSplit)) return units;
    std::vector<paragraphUnit> out;
    out.reserve(units.size() + 16);
    for (paragraphUnit& u : units) {
        if (!needsSplit(u)) {
            out.push_back(std::move(u));
            continue;
        }
        std::vector<inlineEmergencyCluster> clusters = inlineEmergencyClusters(u);
        if (clusters.size() < 2) {
            out.push_back(std::move(u));
            continue;
        }
        for (std::size_t k = 0; k < clusters.size(); ++k) {
            paragraphUnit piece;
            piece.Text = std::move(clusters[k].Text);
            piece.Fragments = inlinePiecesToFragments(clusters[k].Pieces);
            piece.Width = fragmentWidths(piece.Fragments);
            piece.GlyphCount = fragmentGlyphs(piece.Fragments);
            piece.RightOverhang = paragraphFragmentsRightOverhang(piece.Fragments, piece.Width);
            piece.WordIndex = u.WordIndex;
            // Inner pieces allow an emergency break and carry no hyphen. The last piece takes over
            // the unit's word end, break and hyphen data, so breaking after the unit works as
            // before. All pieces share the word index, so no space appears between them.
            if (k + 1 < clusters.size()) {
                piece.EmergencyBreakAfter = true;
            } else {
                piece.EndWord = u.EndWord;
                piece.BreakAfter = u.BreakAfter;
                piece.Hyphenated = u.Hyphenated;
                piece.HyphenText = u.HyphenText;
                piece.HyphenWidth = u.HyphenWidth;
                piece.HyphenGlyphCount = u.HyphenGlyphCount;
                piece.HyphenRightOverhang = u.HyphenRightOverhang;
                piece.HyphenFragments = u.HyphenFragments;
            }
            out.push_back(std::move(piece));
        }
    }
    return out;
}

// ---- preformatted ----

std::vector<std::vector<inlineGlyphPiece>> wrapPreformattedPieces(std::vector<inlineGlyphPiece> pieces,
                                                                  double maxWidth) {
    std::vector<std::vector<inlineGlyphPiece>> lines;
    std::vector<inlineGlyphPiece> cur;
    double width = 0;
    long brk = -1;
    // Spaces at a wrap belong to neither line, also those that come after the piece
    // that made the line wrap.
    bool atWrap = false;
    const auto push = [&](std::span<const inlineGlyphPiece> s) {
        s = trimTrailingBreakableSpacePieces(s);
        lines.emplace_back(s.begin(), s.end());
    };
    for (inlineGlyphPiece& p : pieces) {
        if (p.Newline) {
            push(cur);
            cur.clear();
            width = 0;
            brk = -1;
            atWrap = false;
            continue;
        }
        const double pw = preformattedPieceWidth(p);
        // The check needs a non-empty line, so a single piece wider than maxWidth is placed alone
        // instead of producing empty lines before it.
        if (!cur.empty() && width + pw > maxWidth) {
            const std::span<const inlineGlyphPiece> all(cur);
            std::size_t cut = cur.size();
            // A break point inside leading indentation is not used, as it would leave a blank
            // line. With room for five glyphs, two spaces and "abcd" give the indented "abc" and
            // then "d", cut between letters.
            if (brk >= 0 && !allBreakableSpacePieces(all.first(static_cast<std::size_t>(brk))))
                cut = static_cast<std::size_t>(brk);
            push(all.first(cut));
            const std::span<const inlineGlyphPiece> rest = trimLeadingBreakableSpacePieces(all.subspan(cut));
            // The remainder is copied out before cur is replaced, because rest is a view into cur.
            // Width and break position are then recomputed, as both referred to the longer line.
            std::vector<inlineGlyphPiece> next(rest.begin(), rest.end());
            cur = std::move(next);
            width = 0;
            for (const auto& q : cur) width += preformattedPieceWidth(q);
            brk = lastBreakIndex(cur);
            atWrap = cur.empty();
        }
        const bool space = breakableSpacePiece(p);
        if (atWrap && space) continue;
        atWrap = false;
        width += pw;
        cur.push_back(std::move(p));
        // The position is taken after the push, so a cut there leaves the space on the ending
        // line, where push trims it.
        if (space) brk = static_cast<long>(cur.size());
    }
    // Text ending in a newline adds no extra empty line, yet the result has at least one line even
    // for empty input. layoutPreformattedParagraph relies on that when it calls back().
    if (!cur.empty() || lines.empty()) push(cur);
    return lines;
}

common::Result<std::vector<paragraphLine>> layoutPreformattedParagraph(const fonts::pdfFontRegistry* registry,
                                                                       const styles::pdfStyleResolver* resolver,
                                                                       std::span<const pdfInlineRun> runs,
                                                                       double maxWidth,
                                                                       const model::pdfDocumentSpec& doc,
                                                                       const model::paragraphStyle& style) {
    // Both values must be positive before fragments are made; otherwise the caller gets an error.
    // With no pieces the result is a success with no lines, not an error.
    if (style.FontSize <= 0) return common::Failf("paragraph font size must be positive: {}", style.FontSize);
    if (maxWidth <= 0) return common::Failf("paragraph width must be positive: {}", maxWidth);
    const fragmentInputs in{registry, doc.Images, doc.TextShapers.get()};
    auto pieces = preformattedPieces(in, resolver, runs, maxWidth, style);
    if (!pieces) return common::Fail(pieces.error());
    std::vector<paragraphLine> lines;
    if (pieces->empty()) return lines;
    const auto wrapped = wrapPreformattedPieces(std::move(*pieces), maxWidth);
    lines.reserve(wrapped.size());
    for (std::size_t i = 0; i < wrapped.size(); ++i) {
        paragraphLine line;
        line.Fragments = inlinePiecesToFragments(wrapped[i]);
        // The line's own text and width are gathered from its fragments, including the used
        // glyphs, so both describe the same content. Image fragments add width but no glyphs.
        for (const auto& f : line.Fragments) {
            line.Width += f.Width;
            line.Text.Glyphs.insert(line.Text.Glyphs.end(), f.Text.Glyphs.begin(), f.Text.Glyphs.end());
            for (const auto& [id, g] : f.Text.Used) line.Text.Used.Put(id, g);
        }
        line.BreakStats = lineBreakStats(0, i == 0, false, false, false, false, model::paragraphFitnessDecent,
                                         line.Width, maxWidth);
        lines.push_back(std::move(line));
    }
    // The last line gets its statistics again with the last-line argument set, and with the
    // first-line one as well when it is the sole line.
    paragraphLine& last = lines.back();
    last.BreakStats = lineBreakStats(0, lines.size() == 1, true, false, false, false, model::paragraphFitnessDecent,
                                     last.Width, maxWidth);
    return lines;
}

// ---- layout ----

common::Result<std::vector<paragraphLine>> layoutInline(const fonts::pdfFontRegistry* registry,
                                                        const styles::pdfStyleResolver* resolver,
                                                        const fonts::builtinFontFace& baseFace, std::string_view text,
                                                        std::span<const pdfInlineRun> runs,
                                                        const paragraphLineShape& shape, double maxWidth,
                                                        const model::pdfDocumentSpec& doc,
                                                        const model::paragraphStyle& style) {
    // Declared outside the if because runs becomes a span over it and must stay valid until the
    // function returns.
    pdfInlineRun only;
    if (runs.empty()) {
        only.Text = std::string(text);
        runs = std::span<const pdfInlineRun>(&only, 1);
    }
    if (style.PreserveSpace) return layoutPreformattedParagraph(registry, resolver, runs, maxWidth, doc, style);
    paragraphLineShape lineShape = shape;
    if (lineShape.TextShapers == nullptr) lineShape.TextShapers = doc.TextShapers.get();
    // Context classes are not tested because they cannot style a run by themselves: descendant
    // styles need a class or the code flag on the run, and both are tested here.
    const bool styled = std::any_of(runs.begin(), runs.end(), [](const pdfInlineRun& r) {
        return !r.StyleClasses.empty() || !r.LinkHref.empty() || !r.AnchorID.empty() || !r.FootnoteID.empty() ||
               !r.ImageID.empty() || r.Bold || r.Italic || r.Underline || r.Strikethrough || r.Subscript ||
               r.Superscript || r.Code;
    });
    if (!styled) return layoutParagraph(baseFace, plainInlineRunText(runs), lineShape, maxWidth, style);

    if (style.FontSize <= 0) return common::Failf("paragraph font size must be positive: {}", style.FontSize);
    if (maxWidth <= 0) return common::Failf("paragraph width must be positive: {}", maxWidth);
    // One cache for every fragment of the paragraph, the document's when it has one.
    std::unique_ptr<fonts::pdfTextShaperCache> own;
    fonts::pdfTextShaperCache* cache = lineShape.TextShapers;
    if (cache == nullptr) {
        own = std::make_unique<fonts::pdfTextShaperCache>();
        cache = own.get();
    }
    const fragmentInputs in{registry, doc.Images, cache};
    auto words = inlineParagraphWords(in, resolver, runs, maxWidth, style);
    if (!words) return common::Fail(words.error());
    if (words->empty()) return std::vector<paragraphLine>{};
    // The space between words takes the paragraph's own style.
    auto space = runFragment(fragmentInputs{registry, nullptr, cache}, nullptr, " ", 0, style, pdfInlineRun{});
    if (!space) return common::Fail(space.error());
    auto units = inlineParagraphUnits(in, *words, style);
    if (!units) return common::Fail(units.error());
    // Breaks are indexes into split, so the split must be complete before they are chosen, and the
    // vector must not change while lines are built from it.
    std::vector<paragraphUnit> split = splitInlineEmergencyParagraphUnits(std::move(*units), lineShape, maxWidth, style);
    const std::vector<paragraphBreak> breaks = chooseBreaks(split, lineShape, space->Width, maxWidth, style);
    paragraphLineFinalizer finalizer(style, maxWidth, lineShape);
    std::vector<paragraphLine> lines;
    lines.reserve(breaks.size());
    const std::span<const paragraphUnit> all(split);
    int start = 0;
    for (std::size_t i = 0; i < breaks.size(); ++i) {
        // End is one past the line's last unit, so it is also the start of the next line. With
        // ends 4 and 7, the lines take units 0 to 3 and 4 to 6.
        const paragraphBreak& b = breaks[i];
        lineFragments lf = inlineParagraphLineFragments(all.subspan(start, b.End - start), b.HyphenAfter, *space);
        // The line's plain text is also shaped as a whole in the base face, spaces and hyphen
        // included, while the fragments keep their own fonts. The finalizer receives both, along
        // with the width summed from the fragments.
        auto shaped = fonts::shapeTextByWords(cache, baseFace, lf.Text);
        if (!shaped) return common::Fail(common::Error::Wrap(shaped.error(), "shape inline line text"));
        // Lines are finalized in order through one finalizer, with the line number, unit range and
        // a flag for the last line, so an early exit on a shaping error returns no partial
        // paragraph.
        lines.push_back(finalizer.finalize(static_cast<int>(i), start, b.End, b.HyphenAfter, b.Hyphenated,
                                           b.Emergency, all, std::move(*shaped), i + 1 == breaks.size(), lf.Width,
                                           std::move(lf.Fragments)));
        start = b.End;
    }
    return lines;
}

}  // namespace zevo::convert::pdf::layout
