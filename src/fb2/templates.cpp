// Template expansion over book metadata: the data records each kind of template sees.
#include "fb2/templates.h"

#include <chrono>

#include <fmt/format.h>

namespace zevo::fb2 {

namespace {

using tmpl::Record;
using tmpl::Value;

// Context is taken from the template's own name, so the overloads that receive a compiled template
// need no separate field argument. The caller appends the fields of its kind after these two.
Record Common(std::string_view type, const tmpl::Template& t, common::OutputFmt format) {
    Record r{std::string(type)};
    r.Field("Context", t.Name());
    r.Field("Format", common::String(format));
    return r;
}

// Depth-first, a sequence without a name dropped together with its nested ones.
void FlattenSeries(const List<Sequence>& seqs, std::int64_t parent, tmpl::List& out) {
    // Parent is the position in out of the enclosing entry, -1 at the top level. A holding B and
    // C, followed by D, gives A(-1), B(0), C(0), D(-1): the nesting stays readable from a flat
    // list.
    for (const Sequence& s : seqs) {
        if (s.Name.empty()) continue;
        // Read before the record is added, so it equals the index that record is about to take;
        // the recursive call hands it to the children as their parent.
        auto pos = static_cast<std::int64_t>(out.size());
        // A sequence without a number shows 0, which a template cannot tell from a real number 0.
        out.emplace_back(Record("fb2.SeriesData")
                             .Field("Name", s.Name)
                             .Field("Number", s.Number.value_or(0))
                             .Field("Parent", parent));
        FlattenSeries(s.Children, pos, out);
    }
}

// Three outcomes: no date gives "", a date without a usable value gives its display text
// unchanged, and a real value gives year-month-day.
std::string DateText(const std::optional<fb2::Date>& d) {
    if (!d) return "";
    if (d->Value.IsZero()) return d->Display;
    // The offset goes in before cutting to whole days, so the day is the local one: 23:00 UTC on
    // 2020-01-01 with an offset of 7200 seconds gives 2020-01-02. Flooring, unlike truncation,
    // also picks the right day before 1970.
    auto local = d->Value.UTC + std::chrono::seconds{d->Value.OffsetSeconds};
    std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(local)};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

// Adds the names to a record the caller has begun: a bare one for the Authors list, or one already
// holding Context, Format and Index.
Value AuthorNames(Record r, const Author& a) {
    r.Field("FirstName", a.FirstName);
    r.Field("MiddleName", a.MiddleName);
    r.Field("LastName", a.LastName);
    r.Field("Nickname", a.Nickname);
    return Value(std::move(r));
}

}  // namespace

std::string SourceFileStem(std::string_view sourceName) {
    while (sourceName.size() > 1 && sourceName.back() == '/') sourceName.remove_suffix(1);
    // The size check keeps a lone "/" as it is instead of turning it into an empty string.
    if (auto slash = sourceName.rfind('/'); slash != std::string_view::npos && sourceName.size() > 1)
        sourceName.remove_prefix(slash + 1);
    // Searched only after the folders are gone, so "v1.2/book" gives "book". Just the last
    // extension goes, and ".fb2" gives an empty stem.
    if (auto dot = sourceName.rfind('.'); dot != std::string_view::npos) sourceName = sourceName.substr(0, dot);
    return std::string(sourceName);
}

// The field name becomes the template's name, which Common later reads back as Context.
common::Result<tmpl::Template> CompileMetaTemplate(std::string_view field, std::string_view text) {
    auto t = tmpl::Parse(std::string(field), text, tmpl::GenericFuncs());
    if (!t) return common::Fail(common::Wrapf(t.error(), "unable to parse template field {}", field));
    return t;
}

common::Result<std::string> ExpandTemplateMetainfo(const FictionBook& book, const tmpl::Template& compiled,
                                                   std::string_view sourceName, common::OutputFmt format) {
    const TitleInfo& ti = book.Description.TitleInfo;
    tmpl::List series;
    // The lists are built before the record, because they are moved into it below.
    FlattenSeries(ti.Sequences, -1, series);
    tmpl::List authors;
    authors.reserve(ti.Authors.size());
    for (const Author& a : ti.Authors) authors.push_back(AuthorNames(Record("fb2.AuthorData"), a));
    tmpl::List genres;
    genres.reserve(ti.Genres.size());
    for (const GenreRef& g : ti.Genres) genres.emplace_back(g.Value);

    Record r = Common("fb2.MetainfoData", compiled, format);
    r.Field("Title", ti.BookTitle.Value);
    r.Field("Series", std::move(series));
    r.Field("Language", ti.Lang.String());
    r.Field("Date", DateText(ti.Date));
    r.Field("Authors", std::move(authors));
    r.Field("SourceFile", SourceFileStem(sourceName));
    r.Field("BookID", book.Description.DocumentInfo.ID);
    r.Field("Genres", std::move(genres));
    return compiled.Execute(Value(std::move(r)));
}

// Compiles for a single use and passes on to the overload above, so both forms see the same data.
// A parse error is returned before the book is read.
common::Result<std::string> ExpandTemplateMetainfo(const FictionBook& book, std::string_view field,
                                                   std::string_view text, std::string_view sourceName,
                                                   common::OutputFmt format) {
    auto t = CompileMetaTemplate(field, text);
    if (!t) return common::Fail(t.error());
    return ExpandTemplateMetainfo(book, *t, sourceName, format);
}

common::Result<std::string> ExpandTemplateAuthorName(const FictionBook& /*book*/, const tmpl::Template& compiled,
                                                     common::OutputFmt format, std::int64_t index,
                                                     const Author& author) {
    // AuthorNames appends to this record and wraps it, so Index has to be set first.
    Record r = Common("fb2.AuthorNameData", compiled, format);
    r.Field("Index", index);
    return compiled.Execute(AuthorNames(std::move(r), author));
}

common::Result<std::string> ExpandTemplateAuthorName(const FictionBook& book, std::string_view field,
                                                     std::string_view text, common::OutputFmt format,
                                                     std::int64_t index, const Author& author) {
    auto t = CompileMetaTemplate(field, text);
    if (!t) return common::Fail(t.error());
    return ExpandTemplateAuthorName(book, *t, format, index, author);
}

common::Result<std::string> ExpandTemplateFootnoteLabel(const FictionBook& /*book*/, const tmpl::Template& compiled,
                                                        common::OutputFmt format, std::int64_t bodyNumber,
                                                        std::int64_t noteNumber, const Body* body,
                                                        const Section* section) {
    Record r = Common("fb2.FootnoteData", compiled, format);
    r.Field("BodyNumber", bodyNumber);
    r.Field("NoteNumber", noteNumber);
    r.Field("BodyTitle", body ? body->AsTitleText(body->Name) : std::string());
    // A section that exists but has no title also gives an empty NoteTitle.
    r.Field("NoteTitle", section && section->Title ? section->Title->AsTOCText("") : std::string());
    return compiled.Execute(Value(std::move(r)));
}

common::Result<std::string> ExpandTemplateFootnoteLabel(const FictionBook& book, std::string_view field,
                                                        std::string_view text, common::OutputFmt format,
                                                        std::int64_t bodyNumber, std::int64_t noteNumber,
                                                        const Body* body, const Section* section) {
    auto t = CompileMetaTemplate(field, text);
    if (!t) return common::Fail(t.error());
    return ExpandTemplateFootnoteLabel(book, *t, format, bodyNumber, noteNumber, body, section);
}

}  // namespace zevo::fb2
