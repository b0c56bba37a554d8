// Inline formatting as style events: character ranges of an entry's text that carry a
// style and possibly a link. The run walk turns a tree of FB2 inline segments into
// normalised text (through a normalizingWriter) and events, one algorithm in four
// variants (paragraph text, mixed paragraphs, table cells, titles); two steps prepare
// event lists for output (one event per range; gaps filled with a base style, for
// titles).
//
//   normalizingWriter nw;
//   std::vector<StyleEventRef> events;
//   InlineRunWalk walk{RunVariant::Paragraph, &state, &reg, &paraCtx, &nw, &events};
//   for (const auto& seg : para.Text) walk.Walk(seg);
//   TrimStyleEventsToLength(events, nw.RuneCount());
//   events = SegmentNestedStyleEvents(std::move(events));
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "content/content.h"
#include "content/writer_state.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/story/writer.h"
#include "convert/kfx/style/context.h"
#include "convert/kfx/style/registry.h"
#include "fb2/model.h"

namespace zevo::convert::kfx::story {

// One enclosing styled run.
struct inlineStyleInfo {
    std::string Style;
    std::string LinkTo;
    bool IsFootnoteLink = false;
};

// A footnote reference met by a walk: its back-link anchor id and where it starts.
struct BacklinkRefWithOffset {
    std::string RefID;
    std::int64_t Offset = 0;
};

// The run style and link of one segment.
struct SegmentStyleInfo {
    std::string segStyle;
    bool isLink = false;
    std::string linkTo;
    bool isFootnoteLink = false;
    std::string backlinkRefID;  // a footnote reference's registered occurrence
};

// strong, emphasis, strikethrough, sub, sup and code by their kind; a styled span by its
// style text; links as link-footnote (a target in the book's footnote index: a back-link
// occurrence registered in the writer state; marked a note in the float modes),
// link-internal or link-external (through the registry's external links). Without a
// writer state every "#" link is internal; without a registry an external link has no
// target.
SegmentStyleInfo SegmentStyle(const fb2::InlineSegment& seg, content::WriterState* state,
                              style::StyleRegistry* styles);

// Write the ::before / ::after text of the run style; true when something was written.
bool InjectPseudoBefore(std::string_view segStyle, const style::StyleRegistry* styles, normalizingWriter& nw);
bool InjectPseudoAfter(std::string_view segStyle, const style::StyleRegistry* styles, normalizingWriter& nw);
// The text a run starts with: its ::before text, else its own text, else the first
// visible text inside it.
std::string_view GetPseudoStartText(const fb2::InlineSegment& seg, std::string_view segStyle,
                                    const style::StyleRegistry* styles);
std::string_view findFirstText(const fb2::InlineSegment& seg);

enum class RunVariant { Paragraph, Mixed, TableCell, Title };

// One walk over the segments of one paragraph, cell or title. The variant's own code
// handles image segments (OnImage; it may flush the writer and move BaseOffset, and
// says whether an inline picture was placed); without it images are skipped.
struct InlineRunWalk {
    InlineRunWalk(RunVariant variant, content::WriterState* state, style::StyleRegistry* styles,
                  const style::StyleContext* ctx, normalizingWriter* writer, std::vector<StyleEventRef>* events,
                  std::vector<BacklinkRefWithOffset>* backlinks = nullptr)
        : Variant(variant),
          State(state),
          Styles(styles),
          Ctx(ctx),
          Writer(writer),
          Events(events),
          Backlinks(backlinks) {}

    RunVariant Variant = RunVariant::Paragraph;
    content::WriterState* State = nullptr;  // the book and its back-link registry
    style::StyleRegistry* Styles = nullptr;
    const style::StyleContext* Ctx = nullptr;  // the inline style context
    normalizingWriter* Writer = nullptr;
    std::vector<StyleEventRef>* Events = nullptr;
    std::vector<BacklinkRefWithOffset>* Backlinks = nullptr;
    std::vector<std::string> SpanningParts;  // paragraph variants
    const content::text::Hyphenator* Hyphen = nullptr;  // paragraph variants, when on
    std::int64_t BaseOffset = 0;
    std::function<bool(const fb2::InlineSegment&)> OnImage;

    void Walk(const fb2::InlineSegment& seg) { Walk(seg, {}, 0); }
    void Walk(const fb2::InlineSegment& seg, const std::vector<inlineStyleInfo>& runCtx, std::size_t depth);

    // The walk's own state.
    std::int64_t pictures_ = 0;  // inline pictures placed so far
    std::string hyphenated_;
};

// One event per (offset, length), a linked one or the longer style name winning, ordered
// by offset, then outer ranges first.
std::vector<StyleEventRef> SegmentNestedStyleEvents(std::vector<StyleEventRef> events);
// Events without style or link dropped, the gaps up to totalLen filled with baseStyle.
std::vector<StyleEventRef> FillStyleEventGaps(const std::vector<StyleEventRef>& events, std::int64_t totalLen,
                                              std::string_view baseStyle);
// Cuts back events that reach past the text actually written (a run ending in white
// space owns a space that is never written at the end); an event left empty is dropped.
void TrimStyleEventsToLength(std::vector<StyleEventRef>& events, std::int64_t totalLen);

}  // namespace zevo::convert::kfx::story
