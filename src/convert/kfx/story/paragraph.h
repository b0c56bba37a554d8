// Paragraphs as storyline entries. Every paragraph-like element of the book (flow
// paragraphs and subtitles, verses, poem and stanza subtitles, text authors, and the
// title lines that hold pictures) goes through addParagraphWithImages. Depending on what
// the paragraph holds it becomes a text entry with inline style events, one mixed entry
// of text runs and inline images, or one block image entry per picture; on the way the
// "more" run of floating footnotes is added, the text soft-hyphenated, formatting that
// spans the whole paragraph lifted into its classes, heading paragraphs detected and
// drop caps built (see dropcap.h). The positions of the paragraph's FB2 id and of its
// footnote references go into the id map, the first position recorded winning.
//
//   eidByFB2ID ids;
//   addParagraphWithImages(&state, &para, ctx, "", 0, sb, &reg, &images, acc, &ids, true, false);
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "content/writer_state.h"
#include "convert/kfx/model/images.h"
#include "convert/kfx/position/position.h"
#include "convert/kfx/story/accumulator.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/style/context.h"
#include "convert/kfx/style/registry.h"
#include "fb2/model.h"

namespace zevo::convert::kfx::story {

// ---- queries on inline content ----

// The segment is a picture or holds one.
bool segmentHasInlineImages(const fb2::InlineSegment& seg);
// The segment is no picture and holds visible text, its own or inside it.
bool segmentHasTextContent(const fb2::InlineSegment& seg);
bool paragraphHasTextContent(const fb2::Paragraph& para);
bool paragraphHasInlineImages(const fb2::Paragraph& para);
// Some line of the title holds a picture.
bool titleHasInlineImages(const fb2::Title& title);

// The run styles (space-joined, outermost first) of the one formatting chain that spans
// the whole paragraph, or "": a paragraph that is one emphasis gives "emphasis", strong
// holding emphasis gives "strong emphasis", plain text with one bold word gives "".
std::string detectSingleSpanningStyle(const fb2::List<fb2::InlineSegment>& segments);

// The heading level (1 to 6) a style spec asks for, or 0. Whole class names count:
// "body-title" and "chapter-title" give 1, "h1" to "h6" their number (the lowest one
// present), "section-title" 2; the program's own names built on these (such as
// "chapter-title-header" or "section-title-wrap-h3") keep the level of their stem or of
// their "-hN" ending, while a book class such as "graph1" gives nothing.
int styleToHeadingLevel(std::string_view styleSpec);

// ---- paragraphs ----

// Emits one paragraph. state gives the book (its "more" text and hyphenator) and takes
// the back-link occurrences of footnote references; extraClasses are the classes the
// caller gives the paragraph; headingLevel is 0 for an ordinary paragraph (which may
// still turn out to be a heading by its style spec) or 1 to 6. imageResources and
// idToEID may be absent (generated pages). allowDropcapWrapper lets a drop-cap
// paragraph with negative side margins be wrapped in a margin wrapper; wrappedDropcap
// says it already sits in one. Never fails.
void addParagraphWithImages(content::WriterState* state, const fb2::Paragraph* para, const style::StyleContext& ctx,
                            std::string_view extraClasses, int headingLevel, StorylineBuilder& sb,
                            style::StyleRegistry* styles, const model::imageResourceInfoByID* imageResources,
                            ContentAccumulator& ca, eidByFB2ID* idToEID, bool allowDropcapWrapper,
                            bool wrappedDropcap);

// A paragraph of text and inline pictures (or a heading line of pictures) as one mixed
// entry; reached from addParagraphWithImages.
void addParagraphWithMixedContent(content::WriterState* state, const fb2::Paragraph& para,
                                  const style::StyleContext& ctx, std::string_view spanningClasses, int headingLevel,
                                  StorylineBuilder& sb, style::StyleRegistry* styles,
                                  const model::imageResourceInfoByID* imageResources, eidByFB2ID* idToEID);

// Records id at target unless it is empty or already recorded.
void recordFB2ID(eidByFB2ID* idToEID, const std::string& id, position::anchorTarget target);

// The picture an image segment shows among the resources (its href without one
// leading "#"), or nullptr.
const model::imageResourceInfo* findSegmentImage(const fb2::InlineSegment& seg,
                                                 const model::imageResourceInfoByID* imageResources);

}  // namespace zevo::convert::kfx::story
