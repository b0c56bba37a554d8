// The beginning of every file (the plain-text title and metadata lines, or the
// Markdown YAML front matter and title) and the contents list.
#include "common/strings.h"
#include "convert/metainfo/metainfo.h"
#include "convert/text/renderer.h"
#include "convert/tocnav/shape.h"
#include "fb2/templates.h"
#include "fb2/transliterate.h"

namespace zevo::convert::text {

namespace {

// Builds the opening of a text output and its contents list from the book's description and the
// structure plan. Small formatters turn authors, series, genres and language into strings that are
// empty when there is nothing to show, and the callers leave such fields out. Plain text gets a
// heading followed by one paragraph of labelled lines, while Markdown gets a YAML block before the
// heading. For the contents list, the entry tree is flattened into levelled items, shaped by
// tocnav into nodes, and printed recursively as an indented list.
std::string WithoutFB2Suffix(std::string_view name) {
    if (name.ends_with(".fb2")) name.remove_suffix(4);
    return std::string(name);
}

// The tag "und" stands for an undetermined language, so it is treated like a missing one and the
// result is empty.
std::string LanguageText(const common::LanguageTag& tag) {
    std::string_view t = common::TrimSpace(tag.String());
    if (t.empty() || t == "und") return {};
    return std::string(t);
}

// Joins the name parts that are not blank with single spaces: "A", blank and "B" give "A B". The
// nickname is used only when all three parts are blank, so the result is empty only if the
// nickname is blank too.
std::string FormatAuthor(const fb2::Author& a) {
    std::string out;
    for (const std::string* part : {&a.FirstName, &a.MiddleName, &a.LastName}) {
        if (isBlank(*part)) continue;
        if (!out.empty()) out.push_back(' ');
        out += *part;
    }
    if (out.empty()) out = std::string(common::TrimSpace(a.Nickname));
    return out;
}

std::string FormatAuthors(const fb2::List<fb2::Author>& authors) {
    std::string out;
    for (const fb2::Author& a : authors) {
        std::string name = FormatAuthor(a);
        if (name.empty()) continue;
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

// Nameless series are dropped, even when they carry a number. A series X with number 3 and a
// series Y without one give "X #3, Y".
std::string FormatSeries(const fb2::List<fb2::Sequence>& seqs) {
    std::string out;
    for (const fb2::Sequence& s : seqs) {
        std::string_view name = common::TrimSpace(s.Name);
        if (name.empty()) continue;
        if (!out.empty()) out += ", ";
        out += name;
        if (s.Number) out += " #" + std::to_string(*s.Number);
    }
    return out;
}

std::string FormatGenres(const fb2::List<fb2::GenreRef>& genres) {
    std::string out;
    for (const fb2::GenreRef& g : genres) {
        if (isBlank(g.Value)) continue;
        if (!out.empty()) out += ", ";
        out += g.Value;
    }
    return out;
}

// An empty list writes nothing, not even the key, since a bare "key:" would read as null in YAML.
void AppendList(std::vector<std::string>& lines, std::string_view key, const std::vector<std::string>& items) {
    if (items.empty()) return;
    lines.push_back(std::string(key) + ":");
    for (const std::string& v : items) lines.push_back("  - " + yamlScalar(v));
}

// The contents entries as a flat list of items with levels from 1.
void FlattenTOCEntries(structure::Contents::Range entries, bool includeUntitled, int level,
                       std::vector<tocnav::Item>& out) {
    for (const structure::Contents::Entry e : entries) {
        std::string title(common::TrimSpace(e.Title()));
        // An untitled entry is listed only on request, and an entry kept out of the list still has
        // its children visited below.
        const bool listed = e.IncludeInTOC() && (!title.empty() || includeUntitled);
        if (listed) {
            tocnav::Item item;
            item.id = std::string(e.ID());
            item.title = title.empty() ? std::string("[No Title]") : std::move(title);
            item.href = "#" + item.id;
            item.level = level;
            out.push_back(std::move(item));
        }
        // Children of an unlisted entry move up into its place: below a skipped entry at level 1
        // they get level 1, below a listed one level 2. This way the levels have no gap where an
        // entry was left out.
        FlattenTOCEntries(e.Children(), includeUntitled, listed ? level + 1 : level, out);
    }
}

void AppendMDTOCNode(std::vector<std::string>& lines, const tocnav::Node& node, int depth) {
    std::string title = escapeMDInline(common::TrimSpace(node.item.title));
    if (!title.empty()) {
        std::string anchor = markdownAnchor(node.item.href.empty() ? node.item.id : node.item.href);
        // Without an anchor the title is bare text at the start of a list item, so it needs the
        // line-start guard; as a link it begins with a bracket instead.
        std::string text = anchor.empty()
                               ? guardMDLineStarts(title)
                               : "[" + common::ReplaceAll(title, "|", "\\|") + "](#" + escapeMDURL(anchor) + ")";
        // Two spaces per depth match the width of the "- " marker, which is what makes Markdown
        // nest an item under its parent. At depth 2 the line starts with four spaces.
        lines.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + "- " + text);
    }
    for (const tocnav::Node& child : node.children) AppendMDTOCNode(lines, child, depth + 1);
}

// Same walk as the Markdown variant, without links or escaping. A node with a blank title prints
// no line, but its children are still indented one step further.
void AppendTXTTOCNode(std::vector<std::string>& lines, const tocnav::Node& node, int depth) {
    std::string_view title = common::TrimSpace(node.item.title);
    if (!title.empty()) {
        lines.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + "- " + std::string(title));
    }
    for (const tocnav::Node& child : node.children) AppendTXTTOCNode(lines, child, depth + 1);
}

}  // namespace

// The title shown in the heading. It ignores the title template and transliteration, which affect
// only the front matter's title, so the two may differ in one file.
std::string Renderer::bookTitle() const {
    std::string_view t = common::TrimSpace(s_.c.Book->Description.TitleInfo.BookTitle.Value);
    if (!t.empty()) return std::string(t);
    return WithoutFB2Suffix(s_.c.SrcName);
}

std::string Renderer::markdownMetaTitle() const {
    const fb2::FictionBook& book = *s_.c.Book;
    const config::MetainformationConfig& meta = s_.cfg.Metainformation;
    std::string title;
    if (!isBlank(meta.TitleTemplate)) {
        // A template that fails to expand is not an error here: the title stays empty and the
        // book's own title is tried next.
        if (auto r = fb2::ExpandTemplateMetainfo(book, "title_template", meta.TitleTemplate, s_.c.SrcName,
                                                 s_.c.OutputFormat)) {
            title = std::string(common::TrimSpace(*r));
        }
    }
    if (title.empty()) title = std::string(common::TrimSpace(book.Description.TitleInfo.BookTitle.Value));
    if (title.empty()) title = WithoutFB2Suffix(s_.c.SrcName);
    if (meta.Transliterate) title = fb2::Transliterate(title);
    // Transliteration may leave nothing of the title, so the file name is tried once more, this
    // time as it stands.
    if (title.empty()) title = WithoutFB2Suffix(s_.c.SrcName);
    return title;
}

std::vector<std::string> Renderer::markdownMetaAuthors(const fb2::List<fb2::Author>& authors) const {
    std::vector<std::string> out;
    if (authors.empty()) return out;
    metainfo::PersonNamer namer(s_.c.Book.get(), &s_.cfg.Metainformation, s_.c.OutputFormat);
    std::int64_t i = 0;
    for (const fb2::Author& a : authors) {
        // The index advances for every author, also for one whose name comes out empty, so it
        // stays equal to the author's position in the list.
        std::string name = namer.Name(i++, &a).name;
        if (!name.empty()) out.push_back(std::move(name));
    }
    return out;
}

void Renderer::renderFrontMatter() {
    if (md()) {
        // YAML front matter is recognised only at the very start of a file, so it has to be added
        // before the heading.
        renderMarkdownFrontMatter();
        headingWithAnchor(plainInline(bookTitle()), 1, {});
        return;
    }
    headingWithAnchor(plainInline(bookTitle()), 1, {});
    const fb2::TitleInfo& ti = s_.c.Book->Description.TitleInfo;
    std::vector<std::string> lines;
    auto line = [&](std::string_view key, const std::string& value) {
        if (!value.empty()) lines.push_back(std::string(key) + plainInline(value));
    };
    line("Authors: ", FormatAuthors(ti.Authors));
    line("Series: ", FormatSeries(ti.Sequences));
    line("Language: ", LanguageText(ti.Lang));
    line("Date: ", ti.Date ? formatDate(&*ti.Date) : std::string());
    line("Genres: ", FormatGenres(ti.Genres));
    // All fields form one paragraph with line breaks inside; separate paragraphs would be set
    // apart by blank lines.
    if (!lines.empty()) paragraphStyled(common::Join(lines, "\n"), BlockStyle::Normal);
}

void Renderer::renderMarkdownFrontMatter() {
    const fb2::Description& d = s_.c.Book->Description;
    const fb2::TitleInfo& ti = d.TitleInfo;
    std::vector<std::string> lines{"---"};
    // Writes "key: value" with the value passed through yamlScalar, and leaves the key out when
    // the value is empty. The fixed keys need no quoting.
    auto scalar = [&](std::string_view key, std::string_view value) {
        if (!value.empty()) lines.push_back(std::string(key) + ": " + yamlScalar(value));
    };

    scalar("title", markdownMetaTitle());
    AppendList(lines, "authors", markdownMetaAuthors(ti.Authors));
    if (ti.Annotation) scalar("description", common::TrimSpace(ti.Annotation->AsPlainText()));
    if (d.PublishInfo && d.PublishInfo->Publisher) {
        scalar("publisher", common::TrimSpace(d.PublishInfo->Publisher->Value));
    }
    AppendList(lines, "translators", markdownMetaAuthors(ti.Translators));
    if (!ti.Sequences.empty()) {
        lines.push_back("series:");
        for (const fb2::Sequence& s : ti.Sequences) {
            std::string_view name = common::TrimSpace(s.Name);
            if (name.empty()) continue;
            lines.push_back("  - name: " + yamlScalar(name));
            // The number belongs to the list item opened by the name line, so it is indented to
            // the column of "name" and written unquoted to stay a YAML number.
            if (s.Number) lines.push_back("    number: " + std::to_string(*s.Number));
        }
    }
    scalar("language", LanguageText(ti.Lang));
    scalar("date", metainfo::BookDate(&d));
    std::vector<std::string> genres;
    for (const fb2::GenreRef& g : ti.Genres) {
        if (std::string_view v = common::TrimSpace(g.Value); !v.empty()) genres.emplace_back(v);
    }
    AppendList(lines, "genres", genres);
    AppendList(lines, "keywords", metainfo::Keywords(ti.Keywords));
    if (auto isbn = metainfo::ISBN(d.PublishInfo)) scalar("isbn", isbn->isbn);
    scalar("identifier", common::TrimSpace(d.DocumentInfo.ID));
    if (d.SrcTitleInfo) {
        scalar("source_title", common::TrimSpace(d.SrcTitleInfo->BookTitle.Value));
        scalar("source_language", LanguageText(d.SrcTitleInfo->Lang));
    }
    lines.push_back("---");
    // The whole block goes in as one piece, so that no blank lines are put between the YAML lines.
    add(common::Join(lines, "\n"));
}

void Renderer::renderTOC(const structure::Contents& entries) {
    std::vector<tocnav::Item> items;
    FlattenTOCEntries(entries.Top(), s_.cfg.TOCPage.ChaptersWithoutTitle, 1, items);
    // Leaving before the heading keeps an empty contents section out of the file.
    if (items.empty()) return;
    headingWithAnchor("Table of Contents", 2, {});
    std::vector<std::string> lines;
    for (const tocnav::Node& root : tocnav::Shape(std::move(items), s_.cfg.TOCType)) {
        if (md()) {
            AppendMDTOCNode(lines, root, 0);
        } else {
            AppendTXTTOCNode(lines, root, 0);
        }
    }
    if (!lines.empty()) add(common::Join(lines, "\n"));
}

}  // namespace zevo::convert::text
