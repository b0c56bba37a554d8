// Inside the text writer: the renderer that turns the structure plan of one book into
// the list of text blocks of a plain-text or Markdown file, and the text helpers that
// every part of it shares. Not for use outside this package.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/context.h"
#include "config/model.h"
#include "content/content.h"
#include "content/writer_state.h"
#include "convert/structure/plan.h"
#include "fb2/model.h"

namespace zevo::convert::text {

// White space at both ends, and what lies between.
struct WhitespaceSplit {
    std::string_view lead, core, trail;
};

enum class FormatKind { TXT, MD };
enum class BlockStyle { Normal, Quote };

// Footnote ids in order of first reference (float footnote modes).
class EndnoteQueue {
public:
    // The note's number from 1 (0 for an empty id); a new id is queued.
    std::int64_t Add(std::string_view id);
    std::size_t Size() const { return ids_.size(); }
    const std::string& At(std::size_t i) const { return ids_[i]; }

private:
    std::vector<std::string> ids_;
    std::unordered_map<std::string, std::int64_t> numbers_;
};

class ImageFolderClaims;  // companions.h

// Where the finished text of a file goes, a piece at a time and in order. The pieces
// together are the file less the white space at its very start and end, which is left
// out; Finish ends the file with one line feed.
class TextSink {
public:
    virtual ~TextSink() = default;

    void Put(std::string_view text);
    void Finish() { write("\n"); }

protected:
    virtual void write(std::string_view bytes) = 0;

private:
    bool started_ = false;  // something other than white space was written
    std::string pending_;   // white space held back: it is written only if text follows
};

// Text blocks in order, kept joined as the file has them (a blank line between two):
// a book of very many short blocks holds its text once, not a string per block. The
// blocks held may be written out (WriteOut) and let go: they keep their numbers, and
// only those added since can be read or changed.
class TextBlocks {
public:
    void Add(std::string_view block) {
        if (size() > 0) text_.append("\n\n");
        starts_.push_back(text_.size());
        text_.append(block);
    }
    std::size_t size() const { return gone_ + starts_.size(); }
    bool empty() const { return size() == 0; }
    // The bytes of the blocks held.
    std::size_t HeldBytes() const { return text_.size(); }
    // Block i, which must not have been written out.
    std::string_view operator[](std::size_t i) const {
        i -= gone_;
        const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] - 2 : text_.size();
        return std::string_view(text_).substr(starts_[i], end - starts_[i]);
    }
    // Puts change(block) in place of each block from first on (none written out).
    template <class F>
    void ChangeFrom(std::size_t first, F&& change) {
        if (first >= size()) return;
        first -= gone_;
        const std::size_t base = starts_[first];
        const std::string tail = text_.substr(base);
        text_.resize(base);
        for (std::size_t i = first; i < starts_.size(); ++i) {
            const std::size_t from = starts_[i] - base;
            const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] - base - 2 : tail.size();
            if (i > first) text_.append("\n\n");
            starts_[i] = text_.size();
            text_.append(change(std::string_view(tail).substr(from, end - from)));
        }
    }
    // Writes the blocks held to out and lets them go; the separator before the next
    // block goes out with that block.
    void WriteOut(TextSink& out) {
        out.Put(text_);
        text_.clear();
        gone_ += starts_.size();
        starts_.clear();
    }
    // The joined text of a list none of which was written out; the list is left empty.
    std::string Take() {
        std::vector<std::size_t>().swap(starts_);
        return std::move(text_);
    }

private:
    std::string text_;
    std::vector<std::size_t> starts_;
    std::size_t gone_ = 0;  // blocks written out
};

// Where external Markdown images go. The link targets name the folder beside the
// published book ("images-<id>/<file>"); the files are written below root, which is
// the staging folder of the conversion (see companions.h) or, for a bare Render, the
// folder of the output.
struct ImageFolder {
    std::string root;
    ImageFolderClaims* claims = nullptr;  // the run's folders; none: the name is the book's alone
    std::string dirName;  // "images-<id>" (or a claimed "images-<id>-<n>"), computed once; empty: no external images
    bool dirNameKnown = false;
    bool created = false;
    bool failed = false;  // the folder could not be made: every image is a placeholder
    std::unordered_map<std::string, std::string> written;  // binary id to link target
};

// State shared by the main renderer of one Render call and its sub-renderers.
struct RenderShared {
    const content::Content& c;
    content::WriterState& st;  // the state this Render call advances
    const config::DocumentConfig& cfg;
    FormatKind format;
    std::string outputPath;
    EndnoteQueue endnotes;
    // The ids of sections rendered by a unit of their own, sorted: views into the plan,
    // which outlives the rendering.
    std::vector<std::string_view> unitSectionIDs;
    bool IsUnitSection(std::string_view id) const {
        return std::binary_search(unitSectionIDs.begin(), unitSectionIDs.end(), id);
    }
    std::unordered_set<const fb2::Body*> bodiesWithImageUnit;  // bodies whose image is a unit
    ImageFolder images;
    // The run's context, looked at every few thousand blocks (none for a bare Render).
    const common::Context* ctx = nullptr;
    std::uint32_t polls = 0;
    bool interrupted = false;
};

class Renderer {
public:
    explicit Renderer(RenderShared& s) : s_(s) {}

    // The output order: front matter, contents, annotation, units, endnotes. The
    // file's bytes go to out as they are made, a few tens of kilobytes at a time.
    common::Status Render(TextSink& out);

private:
    bool md() const { return s_.format == FormatKind::MD; }
    // Whether the run was interrupted; once true it stays true and the flows end early.
    bool interrupted() {
        if (s_.interrupted) return true;
        if ((++s_.polls & 4095) != 0 || s_.ctx == nullptr) return false;
        s_.interrupted = !s_.ctx->Check("text.blocks");
        return s_.interrupted;
    }
    // Whether the run was interrupted, looked at before each image is written out or
    // encoded (each can be megabytes).
    bool interruptedAtImage() const {
        if (!s_.interrupted && s_.ctx != nullptr) s_.interrupted = !s_.ctx->Check("text.image");
        return s_.interrupted;
    }
    Renderer sub() const { return Renderer(s_); }
    void add(std::string_view block) { blocks_.Add(block); }
    // The main renderer writes its blocks out once they come to enough bytes (or all
    // of them, with all), unless a part that may still change them is open (pinned_).
    // In Markdown the reference anchors of the blocks are read first.
    void spill(bool all = false);

    // render.cpp: units, sections and block content.
    void renderAnnotation();
    void renderUnit(const structure::Unit& u);
    void renderBodyIntro(const fb2::Body& body, std::string_view anchor);
    void renderSection(const fb2::Section* s, int depth);
    void renderFlow(const fb2::List<fb2::FlowItem>& items, int depth, BlockStyle style);
    void renderPoem(const fb2::Poem& p, int depth);
    void renderStanza(const fb2::Stanza& s, int depth);
    void renderCite(const fb2::Cite& c, int depth);
    void renderEpigraph(const fb2::Epigraph& e);
    void renderTextAuthors(const fb2::List<fb2::Paragraph>& authors, BlockStyle style);
    std::string renderParagraph(const fb2::Paragraph* p);
    std::string blockText(const fb2::Paragraph* p);  // renderParagraph, guarded as a block start
    void paragraphStyled(std::string_view text, BlockStyle style);
    void titleWithAnchor(const fb2::Title* title, int depth, std::string_view anchor);
    void headingWithAnchor(std::string_view text, int depth, std::string_view anchor);
    std::string plainInline(std::string_view text) const;
    std::string outputFilename() const;

    // inline.cpp: segments, links and footnote references.
    std::string renderSegments(const fb2::List<fb2::InlineSegment>& segs);
    std::string renderSegment(const fb2::InlineSegment& seg);
    // Markdown emphasis: the marker around the text, or the HTML element tag where a
    // marker could not open or close.
    std::string wrapInline(const std::string& text, std::string_view marker, std::string_view tag) const;
    std::string subSupInline(const std::string& text, std::string_view tag) const;
    std::string htmlInline(const WhitespaceSplit& w, std::string_view tag) const;
    std::string link(const fb2::InlineSegment& seg, const std::string& inner);
    std::string footnoteLink(const std::string& linkID, const std::string& text, const std::string& renderedText,
                             bool useRenderedText);

    // notes.cpp: endnotes, footnote bodies and back-link lines.
    void renderEndnotes();
    // The note's blocks that are not blank, added to out.
    void renderFootnoteBlocks(const fb2::Section* note, TextBlocks& out);
    void renderFootnoteBody(const fb2::Body& body, std::string_view anchor);
    void renderFootnoteBacklinks(std::string_view id);
    std::string markdownFootnoteBacklinks(std::string_view id);
    void updateMarkdownBacklinkLocations();

    // images.cpp
    void image(const fb2::Image* img);
    std::string inlineImage(const fb2::InlineImage* img);
    std::string markdownImage(std::string_view id, std::string_view label);
    std::string externalImageTarget(std::string_view id);
    std::string embeddedImageTarget(std::string_view id) const;
    const content::BookImage* bookImage(std::string_view id) const;

    // tables.cpp: tables and code paragraphs.
    void table(const fb2::Table* t);
    bool renderCodeParagraph(const fb2::Paragraph& p, BlockStyle style);

    // front_matter.cpp: front matter and the contents list.
    void renderFrontMatter();
    void renderMarkdownFrontMatter();
    std::string bookTitle() const;
    std::string markdownMetaTitle() const;
    std::vector<std::string> markdownMetaAuthors(const fb2::List<fb2::Author>& authors) const;
    void renderTOC(const structure::Contents& entries);

    RenderShared& s_;
    TextBlocks blocks_;
    std::size_t anchorsScanned_ = 0;  // blocks searched for reference anchors
    TextSink* out_ = nullptr;         // the file's text, for the main renderer only
    int pinned_ = 0;                  // open parts that may still change their blocks
};

// ---- text helpers (render_text.cpp, render_md.cpp) ----

// Every run of Unicode white space becomes one space; not trimmed.
std::string normalizeInlineWhitespace(std::string_view s);
// Each line gets prefix (an empty line becomes the prefix alone).
std::string prefixLines(std::string_view text, std::string_view prefix);
// A date's value as YYYY-MM-DD, else its trimmed display text; "" for none.
std::string formatDate(const fb2::Date* d);
std::string annotationTitle(const config::DocumentConfig& cfg);
WhitespaceSplit splitSurroundingWhitespace(std::string_view s);
bool isBlank(std::string_view s);
// The unformatted text of segments (image segments give their alternate text).
std::string rawSegmentsText(const fb2::List<fb2::InlineSegment>& segs);
bool hasInlineImageSegment(const fb2::List<fb2::InlineSegment>& segs);
std::size_t runeCount(std::string_view s);

// Markdown: a backslash before every character that would read as inline markup, and
// before a first character that would open a block.
std::string escapeMDInline(std::string_view s);
// On every line of text: escapes the number's delimiter of a line that would open an
// ordered list ("1. ", "2) ") and a first "#", "+", "-" or "=" (a heading, a list item
// or a heading underline).
std::string guardMDLineStarts(std::string_view text);
std::string escapeMDURL(std::string_view s);
std::string escapeHTMLAttr(std::string_view s);
// The anchor form of an id: trimmed, one leading "#" dropped, HTML-attribute escaped.
std::string markdownAnchor(std::string_view id);
// The anchor ids of the "<a id=...>" tags in a block.
std::vector<std::string> markdownBlockAnchors(std::string_view block);
std::string codeSpan(std::string_view text);
std::string fencedCodeBlock(std::string_view code);
std::string yamlScalar(std::string_view s);

// Images and tables.
std::string markdownAssetsDirName(const content::Content* c);
std::string safeAssetPathSegment(std::string_view s);
std::string imageExt(const content::BookImage& img);
std::string markdownTable(const std::vector<std::vector<std::string>>& rows);
std::string alignedTable(const std::vector<std::vector<std::string>>& rows);

}  // namespace zevo::convert::text
