// The indented debug dump of the model and the text form of reference paths. The
// lines are fixed so that two dumps of one book compare line by line.
#include <fmt/format.h>

#include "common/quote.h"
#include "fb2/model.h"
#include "utils/debug/tree_writer.h"

namespace zevo::fb2 {

namespace {

using common::Quote;

// Quotes the formatted time so that it reads in the same form as the string fields beside it.
std::string QuoteTime(const Time& t) { return Quote(FormatTime(t)); }

// Gives two decimals, so 3.5 becomes 3.50. No price gives an empty text, which the callers quote,
// so a price that is not set stays distinct from a price of zero, which shows as 0.00.
std::string Price(const std::optional<double>& p) { return p ? fmt::format("{:.2f}", *p) : std::string(); }

// Walks the model depth first and sends lines to w_. A method gets the depth d of its own heading
// and hands d + 1 or deeper to what lies below it. An index in brackets is the place in the
// parent's list. Fields on a line are printed even when empty, so a given sort of line keeps the
// same fields in the same order, while optional parts that are not set give no line at all.
// Changing a label, an order or a depth here changes the dump of every book that has such a part.
class treeWriter {
public:
    // Borrows the writer, which has to outlive this object and holds the text once the walk is
    // over.
    explicit treeWriter(utils::debug::TreeWriter& w) : w_(w) {}

    // Writes the root at depth 0 and its parts at depth 1. Vignettes, stylesheets and binaries get
    // a heading with their count, left out when there are none; bodies follow one another with no
    // such heading.
    void fictionBook(const FictionBook& b) {
        w_.Line(0, "FictionBook");
        if (!b.NotFoundImageID.empty()) w_.Line(1, "NotFoundImageID={}", Quote(b.NotFoundImageID));
        if (!b.VignetteIDs.empty()) {
            w_.Line(1, "VignetteIDs: {}", b.VignetteIDs.size());
            // The lines follow the iteration order of VignetteIDs; nothing is sorted here.
            for (const auto& [pos, id] : b.VignetteIDs) w_.Line(2, "Vignette[{}]={}", pos.String(), Quote(id));
        }
        if (!b.Stylesheets.empty()) {
            w_.Line(1, "Stylesheets: {}", b.Stylesheets.size());
            for (std::size_t i = 0; i < b.Stylesheets.size(); ++i) stylesheet(2, i, b.Stylesheets[i]);
        }
        description(1, b.Description);
        for (std::size_t i = 0; i < b.Bodies.size(); ++i) body(1, i, b.Bodies[i]);
        if (!b.Binaries.empty()) {
            w_.Line(1, "Binaries: {}", b.Binaries.size());
            for (std::size_t i = 0; i < b.Binaries.size(); ++i) {
                const BinaryObject& bin = b.Binaries[i];
                // The byte count stands for the data, which keeps the dump short. Two binaries
                // that differ in content but not in length, id or type give the same line.
                w_.Line(2, "Binary[{}] id={} contentType={} bytes={}", i, Quote(bin.ID), Quote(bin.ContentType),
                        bin.Data.size());
            }
        }
    }

private:
    // Uses three depths: the stylesheet at d, the resource count at d + 1 and the resources at d +
    // 2. Called with d = 2 from fictionBook, the resources land at depth 4.
    void stylesheet(int d, std::size_t i, const Stylesheet& s) {
        w_.Line(d, "Stylesheet[{}] type={} bytes={}", i, Quote(s.Type), s.Data.size());
        // Ends the method, not just the resource part, so a line added for every stylesheet has to
        // come before this one.
        if (s.Resources.empty()) return;
        w_.Line(d + 1, "Resources: {}", s.Resources.size());
        for (std::size_t j = 0; j < s.Resources.size(); ++j) {
            const StylesheetResource& r = s.Resources[j];
            // The last placeholder takes the loaded mark or an empty text, so the line of a
            // resource that was not loaded ends right after its byte count.
            w_.Line(d + 2, "Resource[{}] url={} id={} mime={} filename={} bytes={}{}", j, Quote(r.OriginalURL),
                    Quote(r.ResolvedID), Quote(r.MimeType), Quote(r.Filename), r.Data.size(),
                    r.Loaded ? " [loaded from file]" : "");
        }
    }

    // The title and document info are printed for every book; the source title info and publish
    // info are tested first, because they are dereferenced. The source title info goes through the
    // same method as the title info, so the label alone tells the two blocks apart.
    void description(int d, const Description& desc) {
        w_.Line(d, "Description");
        titleInfo(d + 1, "TitleInfo", desc.TitleInfo);
        if (desc.SrcTitleInfo) titleInfo(d + 1, "SrcTitleInfo", *desc.SrcTitleInfo);
        documentInfo(d + 1, desc.DocumentInfo);
        if (desc.PublishInfo) publishInfo(d + 1, *desc.PublishInfo);
        for (std::size_t i = 0; i < desc.CustomInfo.size(); ++i) {
            w_.Line(d + 1, "CustomInfo[{}] type={}", i, Quote(desc.CustomInfo[i].Type));
            // The outer Value is the field of the custom info and the inner one its text, which
            // goes one level below the line with the type.
            w_.TextBlock(d + 2, "Value", desc.CustomInfo[i].Value.Value);
        }
        for (std::size_t i = 0; i < desc.Output.size(); ++i) outputInstruction(d + 1, i, desc.Output[i]);
    }

    // Shows the parsed value and the display text side by side, so a difference between the two is
    // visible in the dump.
    void date(int d, const Date& dt) {
        w_.Line(d, "Date value={} display={}", QuoteTime(dt.Value), Quote(dt.Display));
    }

    // The label comes from the caller, since the book and its source share this layout.
    void titleInfo(int d, std::string_view label, const TitleInfo& ti) {
        w_.Line(d, "{} lang={} srcLang={}", label, Quote(ti.Lang.String()), Quote(ti.SrcLang.String()));
        for (std::size_t i = 0; i < ti.Genres.size(); ++i)
            w_.Line(d + 1, "Genre[{}] value={} match={}", i, Quote(ti.Genres[i].Value), ti.Genres[i].Match);
        for (std::size_t i = 0; i < ti.Authors.size(); ++i) author(d + 1, "Author", i, ti.Authors[i]);
        w_.TextBlock(d + 1, "BookTitle", ti.BookTitle.Value);
        if (ti.Annotation) {
            w_.Line(d + 1, "Annotation");
            // The flow prints a heading of its own, so it goes to d + 2, under the Annotation
            // line, and its items end up at d + 3.
            flow(d + 2, *ti.Annotation);
        }
        if (ti.Keywords) w_.TextBlock(d + 1, "Keywords", ti.Keywords->Value);
        if (ti.Date) date(d + 1, *ti.Date);
        // Cover images are inline images in the model, so they share the line form of images
        // inside text and differ by label.
        for (std::size_t i = 0; i < ti.Coverpage.size(); ++i) inlineImage(d + 1, "CoverImage", i, ti.Coverpage[i]);
        for (std::size_t i = 0; i < ti.Translators.size(); ++i) author(d + 1, "Translator", i, ti.Translators[i]);
        for (std::size_t i = 0; i < ti.Sequences.size(); ++i) sequence(d + 1, i, ti.Sequences[i]);
    }

    // Serves authors, translators and publishers, told apart by the label. The index restarts for
    // each list, so Author[0] and Translator[0] can stand under one heading.
    void author(int d, std::string_view label, std::size_t i, const Author& a) {
        w_.Line(d, "{}[{}] first={} middle={} last={} nickname={} id={}", label, i, Quote(a.FirstName),
                Quote(a.MiddleName), Quote(a.LastName), Quote(a.Nickname), Quote(a.ID));
        for (std::size_t j = 0; j < a.HomePages.size(); ++j) w_.Line(d + 1, "HomePage[{}]={}", j, Quote(a.HomePages[j]));
        for (std::size_t j = 0; j < a.Emails.size(); ++j) w_.Line(d + 1, "Email[{}]={}", j, Quote(a.Emails[j]));
    }

    void documentInfo(int d, const DocumentInfo& di) {
        w_.Line(d, "DocumentInfo id={} version={}", Quote(di.ID), Quote(di.Version));
        for (std::size_t i = 0; i < di.Authors.size(); ++i) author(d + 1, "Author", i, di.Authors[i]);
        if (di.ProgramUsed) w_.TextBlock(d + 1, "ProgramUsed", di.ProgramUsed->Value);
        // This date is a plain member and is printed without a test, unlike the one in the title
        // info, which may be absent.
        date(d + 1, di.Date);
        for (std::size_t i = 0; i < di.SourceURLs.size(); ++i) w_.Line(d + 1, "SourceURL[{}]={}", i, Quote(di.SourceURLs[i]));
        if (di.SourceOCR) w_.TextBlock(d + 1, "SourceOCR", di.SourceOCR->Value);
        if (di.History) {
            w_.Line(d + 1, "History");
            flow(d + 2, *di.History);
        }
        for (std::size_t i = 0; i < di.Publishers.size(); ++i) author(d + 1, "Publisher", i, di.Publishers[i]);
    }

    void publishInfo(int d, const PublishInfo& pi) {
        w_.Line(d, "PublishInfo year={}", Quote(pi.Year));
        if (pi.BookName) w_.TextBlock(d + 1, "BookName", pi.BookName->Value);
        if (pi.Publisher) w_.TextBlock(d + 1, "Publisher", pi.Publisher->Value);
        if (pi.City) w_.TextBlock(d + 1, "City", pi.City->Value);
        if (pi.ISBN) w_.TextBlock(d + 1, "ISBN", pi.ISBN->Value);
        for (std::size_t i = 0; i < pi.Sequences.size(); ++i) sequence(d + 1, i, pi.Sequences[i]);
    }

    // Calls itself for nested sequences. Children are numbered from 0 again under their parent, so
    // the depth of a line is needed to tell which sequence it belongs to. A number that is not set
    // shows as a quoted empty text, not as 0.
    void sequence(int d, std::size_t i, const Sequence& s) {
        w_.Line(d, "Sequence[{}] name={} number={} lang={}", i, Quote(s.Name),
                Quote(s.Number ? std::to_string(*s.Number) : std::string()), Quote(s.Lang));
        for (std::size_t j = 0; j < s.Children.size(); ++j) sequence(d + 1, j, s.Children[j]);
    }

    // Shared by output instructions and by the documents inside them; the depth shows which of the
    // two a part belongs to.
    void part(int d, std::size_t i, const PartInstruction& p) {
        w_.Line(d, "Part[{}] href={} include={}", i, Quote(p.Href), Quote(p.Include));
    }

    // Parts of the instruction itself come first at d + 1, then the documents, also at d + 1, with
    // their own parts at d + 2.
    void outputInstruction(int d, std::size_t i, const OutputInstruction& o) {
        w_.Line(d, "Output[{}] mode={} includeAll={} currency={} price={}", i, Quote(o.Mode), Quote(o.IncludeAll),
                Quote(o.Currency), Quote(Price(o.Price)));
        for (std::size_t j = 0; j < o.Parts.size(); ++j) part(d + 1, j, o.Parts[j]);
        for (std::size_t j = 0; j < o.Documents.size(); ++j) {
            const OutputDocument& doc = o.Documents[j];
            // A Create that is not set and one set to an empty text give the same output here.
            w_.Line(d + 1, "Document[{}] name={} create={} price={}", j, Quote(doc.Name),
                    Quote(doc.Create ? *doc.Create : std::string()), Quote(Price(doc.Price)));
            for (std::size_t k = 0; k < doc.Parts.size(); ++k) part(d + 2, k, doc.Parts[k]);
        }
    }

    // Prints the image, title, epigraphs and sections in that order. Sections listed here are the
    // top ones; deeper ones are reached through the content of a section.
    void body(int d, std::size_t i, const Body& b) {
        w_.Line(d, "Body[{}] name={} lang={} kind={}", i, Quote(b.Name), Quote(b.Lang), Quote(String(b.Kind)));
        if (b.Image) image(d + 1, "Image", *b.Image);
        if (b.Title) title(d + 1, "Title", *b.Title);
        for (std::size_t j = 0; j < b.Epigraphs.size(); ++j) epigraph(d + 1, j, b.Epigraphs[j]);
        for (std::size_t j = 0; j < b.Sections.size(); ++j) section(d + 1, j, b.Sections[j]);
    }

    // Paragraphs and empty lines share one numbering, the place in Items: a paragraph, an empty
    // line and a paragraph give Paragraph[0], EmptyLine[1] and Paragraph[2].
    void title(int d, std::string_view label, const Title& t) {
        w_.Line(d, "{} lang={}", label, Quote(t.Lang));
        for (std::size_t i = 0; i < t.Items.size(); ++i) {
            const TitleItem& it = t.Items[i];
            // The paragraph is looked at first, so an item with both a paragraph and the empty
            // line mark prints as a paragraph. An item with neither prints nothing and leaves a
            // gap in the numbers.
            if (it.Paragraph) paragraph(d + 1, fmt::format("Paragraph[{}]", i), *it.Paragraph);
            else if (it.EmptyLine) w_.Line(d + 1, "EmptyLine[{}]", i);
        }
    }

    // The text authors are written at the depth of the Flow line, after it, because they belong to
    // the epigraph and not to its flow.
    void epigraph(int d, std::size_t i, const Epigraph& ep) {
        w_.Line(d, "Epigraph[{}]", i);
        flow(d + 1, ep.Flow);
        for (std::size_t j = 0; j < ep.TextAuthors.size(); ++j)
            paragraph(d + 1, fmt::format("TextAuthor[{}]", j), ep.TextAuthors[j]);
    }

    // Reached from a body for top sections and from flowItem for nested ones. In the first case i
    // counts sections, in the second it counts content items of all kinds.
    void section(int d, std::size_t i, const Section& s) {
        w_.Line(d, "Section[{}] id={} lang={}", i, Quote(s.ID), Quote(s.Lang));
        if (s.Title) title(d + 1, "Title", *s.Title);
        for (std::size_t j = 0; j < s.Epigraphs.size(); ++j) epigraph(d + 1, j, s.Epigraphs[j]);
        if (s.Image) image(d + 1, "Image", *s.Image);
        if (s.Annotation) {
            w_.Line(d + 1, "Annotation");
            flow(d + 2, *s.Annotation);
        }
        // Nested sections are content items too, so the recursion runs through flowItem. A
        // paragraph followed by a section gives Paragraph[0] and then Section[1].
        for (std::size_t j = 0; j < s.Content.size(); ++j) flowItem(d + 1, j, s.Content[j]);
    }

    // The label arrives complete, with its index when there is one, so this method adds none. That
    // lets one method serve paragraphs, subtitles, verses and text authors.
    void paragraph(int d, std::string_view label, const Paragraph& p) {
        w_.Line(d, "{} id={} lang={} style={} special={}", label, Quote(p.ID), Quote(p.Lang), Quote(p.Style),
                p.Special);
        // Without segments the heading is left out too, so an empty paragraph is a single line.
        if (p.Text.empty()) return;
        w_.Line(d + 1, "Segments");
        for (std::size_t i = 0; i < p.Text.size(); ++i) inlineSegment(d + 2, i, p.Text[i]);
    }

    // Text and images are leaves and return early, so children of such a segment would not be
    // shown. Any other kind gets the general line and its children one level deeper, to whatever
    // depth the styles are nested.
    void inlineSegment(int d, std::size_t i, const InlineSegment& s) {
        if (s.Kind == kInlineText) {
            w_.TextBlock(d, fmt::format("Text[{}]", i), s.Text);
            return;
        }
        if (s.Kind == kInlineImage) {
            if (s.Image()) inlineImage(d, "InlineImage", i, *s.Image());
            else w_.Line(d, "InlineImage[{}] (missing)", i);
            return;
        }
        w_.Line(d, "Inline[{}] kind={} name={} style={} href={} type={}", i, Quote(s.Kind), Quote(s.Name()),
                Quote(s.Style()), Quote(s.Href()), Quote(s.LinkType()));
        for (std::size_t j = 0; j < s.Children.size(); ++j) inlineSegment(d + 1, j, s.Children[j]);
    }

    void inlineImage(int d, std::string_view label, std::size_t i, const InlineImage& img) {
        w_.Line(d, "{}[{}] href={} type={} alt={}", label, i, Quote(img.Href), Quote(img.Type), Quote(img.Alt));
    }

    // Takes no index: flowItem puts one into the label, while the image of a body or section is
    // single and has none.
    void image(int d, std::string_view label, const Image& img) {
        w_.Line(d, "{} href={} type={} alt={} title={} id={}", label, Quote(img.Href), Quote(img.Type), Quote(img.Alt),
                Quote(img.Title), Quote(img.ID));
    }

    // Prints the flow's own line first, so its items stand one level below the depth passed in.
    void flow(int d, const Flow& f) {
        w_.Line(d, "Flow id={} lang={}", Quote(f.ID), Quote(f.Lang));
        for (std::size_t i = 0; i < f.Items.size(); ++i) flowItem(d + 1, i, f.Items[i]);
    }

    // Picks the method by kind and tests the payload before following it. An item whose payload is
    // not set prints nothing, yet the later items keep their places: if item 1 of three has none,
    // the numbers seen are 0 and 2.
    void flowItem(int d, std::size_t i, const FlowItem& it) {
        const FlowItemKind k = it.Kind;
        if (k == kFlowCite) {
            if (it.Cite()) cite(d, i, *it.Cite());
        } else if (k == kFlowPoem) {
            if (it.Poem()) poem(d, i, *it.Poem());
        } else if (k == kFlowTable) {
            if (it.Table()) table(d, i, *it.Table());
        } else if (k == kFlowSection) {
            if (it.Section()) section(d, i, *it.Section());
        } else if (k == kFlowImage) {
            if (it.Image()) image(d, fmt::format("Image[{}]", i), *it.Image());
        } else if (k == kFlowSubtitle) {
            if (it.Subtitle()) paragraph(d, fmt::format("Subtitle[{}]", i), *it.Subtitle());
        } else if (k == kFlowParagraph) {
            if (it.Paragraph()) paragraph(d, fmt::format("Paragraph[{}]", i), *it.Paragraph());
        } else if (k == kFlowEmptyLine) {
            // An empty line has no payload to test, so the kind alone is enough.
            w_.Line(d, "EmptyLine[{}]", i);
        } else {
            // A kind unknown to this chain still leaves a trace with its name, so a new kind shows
            // up here before it gets a branch of its own.
            w_.Line(d, "FlowItem[{}] kind={}", i, Quote(k));
        }
    }

    // Groups the parts by sort: all subtitles come before all stanzas, whatever their places in
    // the source were. The date comes last and only when set.
    void poem(int d, std::size_t i, const Poem& p) {
        w_.Line(d, "Poem[{}] id={} lang={}", i, Quote(p.ID), Quote(p.Lang));
        if (p.Title) title(d + 1, "Title", *p.Title);
        for (std::size_t j = 0; j < p.Epigraphs.size(); ++j) epigraph(d + 1, j, p.Epigraphs[j]);
        for (std::size_t j = 0; j < p.Subtitles.size(); ++j)
            paragraph(d + 1, fmt::format("Subtitle[{}]", j), p.Subtitles[j]);
        for (std::size_t j = 0; j < p.Stanzas.size(); ++j) stanza(d + 1, j, p.Stanzas[j]);
        for (std::size_t j = 0; j < p.TextAuthors.size(); ++j)
            paragraph(d + 1, fmt::format("TextAuthor[{}]", j), p.TextAuthors[j]);
        if (p.Date) date(d + 1, *p.Date);
    }

    void stanza(int d, std::size_t i, const Stanza& s) {
        w_.Line(d, "Stanza[{}] lang={}", i, Quote(s.Lang));
        if (s.Title) title(d + 1, "Title", *s.Title);
        if (s.Subtitle) paragraph(d + 1, "Subtitle", *s.Subtitle);
        for (std::size_t j = 0; j < s.Verses.size(); ++j) paragraph(d + 1, fmt::format("Verse[{}]", j), s.Verses[j]);
    }

    // The items go back through flowItem, so a quotation can hold poems, tables or further
    // quotations.
    void cite(int d, std::size_t i, const Cite& c) {
        w_.Line(d, "Cite[{}] id={} lang={}", i, Quote(c.ID), Quote(c.Lang));
        for (std::size_t j = 0; j < c.Items.size(); ++j) flowItem(d + 1, j, c.Items[j]);
        for (std::size_t j = 0; j < c.TextAuthors.size(); ++j)
            paragraph(d + 1, fmt::format("TextAuthor[{}]", j), c.TextAuthors[j]);
    }

    // The table is at d, rows at d + 1, cells at d + 2 and cell content at d + 3. Cells hold
    // segments directly, so there is no Segments heading as there is under a paragraph.
    void table(int d, std::size_t i, const Table& t) {
        w_.Line(d, "Table[{}] id={} style={}", i, Quote(t.ID), Quote(t.Style));
        for (std::size_t r = 0; r < t.Rows.size(); ++r) {
            const TableRow& row = t.Rows[r];
            w_.Line(d + 1, "Row[{}] align={}", r, Quote(row.Align));
            for (std::size_t c = 0; c < row.Cells.size(); ++c) {
                const TableCell& cell = row.Cells[c];
                w_.Line(d + 2, "Cell[{}] header={} id={} style={} colspan={} rowspan={} align={} valign={}", c,
                        cell.Header, Quote(cell.ID), Quote(cell.Style), cell.ColSpan, cell.RowSpan, Quote(cell.Align),
                        Quote(cell.VAlign));
                for (std::size_t k = 0; k < cell.Content.size(); ++k) inlineSegment(d + 3, k, cell.Content[k]);
            }
        }
    }

    utils::debug::TreeWriter& w_;
};

// Visitor for one path entry. std::visit has to find an overload for every type the entry can
// hold, so a new type there needs one here or the code does not compile. The overloads that read
// fields follow the pointer without a test, so it must not be null and the element must still
// exist.
struct PathEntryText {
    std::string operator()(const Description*) const { return "Description"; }
    std::string operator()(const TitleInfo*) const { return "TitleInfo"; }
    std::string operator()(const DocumentInfo*) const { return "DocumentInfo"; }
    // Doubled braces are how fmt writes a single literal brace. The id is quoted but the name is
    // not, and the space between first and last name stays even when one of them is empty.
    std::string operator()(const Author* a) const {
        return fmt::format("Author{{id:{},name:{} {}}}", Quote(a->ID), a->FirstName, a->LastName);
    }
    std::string operator()(const Body* b) const {
        return fmt::format("Body{{name:{},kind:{}}}", Quote(b->Name), String(b->Kind));
    }
    std::string operator()(const Section* s) const { return fmt::format("Section{{id:{}}}", Quote(s->ID)); }
    std::string operator()(const Epigraph*) const { return "Epigraph"; }
    std::string operator()(const Flow* f) const { return fmt::format("Flow{{id:{}}}", Quote(f->ID)); }
    // The kind is written bare here, while the tree dump quotes it.
    std::string operator()(const FlowItem* it) const { return fmt::format("FlowItem{{kind:{}}}", it->Kind); }
    std::string operator()(const Paragraph* p) const { return fmt::format("Paragraph{{id:{}}}", Quote(p->ID)); }
    std::string operator()(const InlineSegment* s) const { return fmt::format("InlineSegment{{kind:{}}}", s->Kind); }
    std::string operator()(const InlineImage* i) const { return fmt::format("InlineImage{{href:{}}}", Quote(i->Href)); }
    std::string operator()(const Image* i) const {
        return fmt::format("Image{{id:{},href:{}}}", Quote(i->ID), Quote(i->Href));
    }
    std::string operator()(const Poem* p) const { return fmt::format("Poem{{id:{}}}", Quote(p->ID)); }
    std::string operator()(const Stanza*) const { return "Stanza"; }
    std::string operator()(const Cite* c) const { return fmt::format("Cite{{id:{}}}", Quote(c->ID)); }
    std::string operator()(const Table* t) const { return fmt::format("Table{{id:{}}}", Quote(t->ID)); }
    std::string operator()(const BinaryObject* b) const { return fmt::format("Binary{{id:{}}}", Quote(b->ID)); }
    // This and the next three give a fixed text with a prefix, unlike the bare names above, and
    // show no fields, not even the id that a cell has.
    std::string operator()(const Title*) const { return "*fb2.Title"; }
    std::string operator()(const TitleItem*) const { return "*fb2.TitleItem"; }
    std::string operator()(const TableRow*) const { return "*fb2.TableRow"; }
    std::string operator()(const TableCell*) const { return "*fb2.TableCell"; }
};

}  // namespace

// The writer is declared before the walker that borrows it, and its text is taken after the walk
// has finished.
std::string FictionBook::String() const {
    utils::debug::TreeWriter w;
    treeWriter tw(w);
    tw.fictionBook(*this);
    return w.String();
}

// Lets a caller print a pointer without testing it: null gives a fixed text instead of a member
// call on nothing.
std::string String(const FictionBook* book) {
    if (book == nullptr) return "<nil FictionBook>";
    return book->String();
}

// Joins the entries from the outermost to the innermost, as in [Description -> TitleInfo]. An
// empty path gives []. The path holds pointers into the book, so the book must still be there,
// unmoved.
std::string FormatRefPath(const RefPath& path) {
    std::string out = "[";
    for (std::size_t i = 0; i < path.size(); ++i) {
        // The separator goes before an entry and is skipped for the first, so none trails at the
        // end.
        if (i > 0) out.append(" -> ");
        out.append(std::visit(PathEntryText{}, path[i]));
    }
    out.push_back(']');
    return out;
}

}  // namespace zevo::fb2
