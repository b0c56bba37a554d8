/*
 * Builds the descriptive root fragments of a KFX book: its metadata, reading orders, document
 * data, content features, auxiliary data and container entity map. Some of them come in two forms,
 * a Build function that returns a value tree and a Write function that streams the same content
 * straight into an ion::Writer. The two forms share helpers for defaults, listing order and
 * dependency rows, so a change to a shape made outside those helpers has to be made in both. The
 * Write functions get symbol ids through callbacks and stop with a failed status when a name has
 * none.
 */
#include "convert/kfx/document.h"

#include <algorithm>
#include <array>

#include "common/strings.h"
#include "convert/kfx/ids.h"
#include "convert/kfx/ion/writer.h"
#include "convert/kfx/model/numbers.h"
#include "convert/metainfo/metainfo.h"
#include "fb2/templates.h"
#include "fb2/transliterate.h"

namespace zevo::convert::kfx {

using namespace model;

namespace {

// One key and value row of a metadata category. The value may be a string or a bool, since both
// convert to Value.
StructValue Entry(std::string key, Value v) {
    return StructValue().SetString(SymKey, std::move(key)).Set(SymValue, std::move(v));
}

StructValue Category(std::string name, ListValue entries) {
    return StructValue().SetString(SymCategory, std::move(name)).SetList(SymMetadata, std::move(entries));
}

// With no sections the list field is left out altogether instead of being set to an empty list.
// WriteReadingOrders makes the same choice and has to stay in step.
StructValue ReadingOrder(const std::vector<std::string>& sectionNames) {
    StructValue order = StructValue().SetSymbol(SymReadOrderName, SymDefault);
    if (!sectionNames.empty()) {
        ListValue sections;
        sections.Reserve(sectionNames.size());
        for (const auto& name : sectionNames) sections.Add(SymbolByNameValue{name});
        order.SetList(SymSections, std::move(sections));
    }
    return order;
}

// The minor version is fixed at 0, so callers tell versions of a feature apart by the major number
// alone. The version struct sits one level down, under the plain string key "version".
StructValue Feature(std::string key, std::string ns, std::int64_t major) {
    StructValue version = StructValue().SetInt(SymMajorVersion, major).SetInt(SymMinorVersion, 0);
    return StructValue()
        .SetString(SymKey, std::move(key))
        .SetString(SymNamespace, std::move(ns))
        .Set(SymVersionInfo, StringStruct{{"version", std::move(version)}});
}

// The two-letter languages whose text the reader may set with expanded spacing.
constexpr std::array<std::string_view, 39> kExpansionLanguages = {
    "be", "bg", "ca", "cs", "cy", "da", "de", "el", "en", "es", "et", "eu", "fi", "fr", "ga", "gl", "hr", "hu", "id", "is",
    "it", "lt", "lv", "ms", "nl", "no", "pl", "pt", "ro", "ru", "sk", "sl", "sr", "sv", "sw", "tl", "tr", "uk", "vi"};

}  // namespace

// Gathers the title entries first and wraps them in categories at the end. c.Book is dereferenced
// unchecked, so it must be set. A title template, author name, date or ISBN that can't be worked
// out is logged and doesn't stop the build.
Fragment BuildBookMetadata(const content::Content& c, const config::DocumentConfig& cfg, std::string_view containerID,
                           std::string_view coverResourceName, std::string_view bodyFontFamily,
                           const utils::log::Logger& log) {
    const fb2::FictionBook& book = *c.Book;
    const fb2::Description& d = book.Description;
    const fb2::TitleInfo& ti = d.TitleInfo;
    const auto& meta = cfg.Metainformation;
    ListValue title;
    // Drops empty values, so an absent property has no row at all. The two bool entries below
    // bypass it and go in whatever their value.
    auto add = [&](std::string key, std::string value) {
        if (!value.empty()) title.Add(Entry(std::move(key), std::move(value)));
    };

    // A book without an ASIN gets an identifier derived from its document ID. The same string
    // serves as content_id, so both rows agree.
    std::string asin = c.ASIN.empty() ? hashToAlphanumeric(d.DocumentInfo.ID, 32) : c.ASIN;
    add("ASIN", asin);
    add("content_id", asin);
    add("asset_id", std::string(containerID));
    add("book_id", d.DocumentInfo.ID);
    add("cde_content_type", c.KindleEbook ? "EBOK" : "PDOC");
    add("cover_image", std::string(coverResourceName));
    title.Add(Entry("is_sample", false));
    title.Add(Entry("override_kindle_font", !bodyFontFamily.empty()));

    // The plain title is the fallback: it stays in place when no template is set or when expanding
    // the template fails.
    std::string bookTitle = ti.BookTitle.Value;
    if (!meta.TitleTemplate.empty()) {
        auto expanded = fb2::ExpandTemplateMetainfo(book, "title_template", meta.TitleTemplate, c.SrcName, c.OutputFormat);
        if (expanded)
            bookTitle = std::move(*expanded);
        else
            log.Warn("Unable to expand title template for KFX metadata", {utils::log::Err(expanded.error())});
    }
    // Runs after the template, so literal text that the template adds is transliterated along with
    // the title.
    if (meta.Transliterate) bookTitle = fb2::Transliterate(bookTitle);
    add("title", std::move(bookTitle));

    const metainfo::PersonNamer namer(&book, &meta, c.OutputFormat);
    std::int64_t index = 0;
    for (const fb2::Author& author : ti.Authors) {
        // The index advances for each author, failed ones included. A name that comes back along
        // with an error is still added, unless it is empty.
        auto name = namer.Name(index++, &author);
        if (name.error)
            log.Warn("Unable to expand author name template for KFX metadata", {utils::log::Err(*name.error)});
        add("author", std::move(name.name));
    }
    if (!ti.Lang.IsUndetermined()) add("language", ti.Lang.String());
    // Both the publish info and its publisher are optional. A publisher of nothing but spaces is
    // trimmed to an empty string, which add then drops.
    if (d.PublishInfo && d.PublishInfo->Publisher)
        add("publisher", std::string(common::TrimSpace(d.PublishInfo->Publisher->Value)));
    if (auto date = metainfo::KindleIssueDate(&d))
        add("issue_date", std::move(*date));
    else
        log.Debug("Invalid date metadata, skipping", {utils::log::Err(date.error())});
    // There are three outcomes: an error is logged, an empty ISBN adds nothing, and a found one is
    // added under "ISBN" and, when its kind is ISBN-10 or ISBN-13, a second time under the kind's
    // own key.
    if (auto isbn = metainfo::ISBN(d.PublishInfo)) {
        if (!isbn->isbn.empty()) {
            add("ISBN", isbn->isbn);
            if (isbn->kind == common::kISBN10 || isbn->kind == common::kISBN13) add(isbn->kind, isbn->isbn);
        }
    } else {
        log.Debug("Invalid ISBN metadata, skipping", {utils::log::Err(isbn.error())});
    }
    if (ti.Annotation) add("description", ti.Annotation->AsPlainText());

    ListValue categories;
    if (title.Len() > 0) categories.Add(Category("kindle_title_metadata", std::move(title)));
    categories.Add(Category("kindle_audit_metadata", ListValue(Entry("creator_version", ZEVO_VERSION),
                                                                Entry("file_creator", "zevo"))));
    categories.Add(Category("kindle_ebook_metadata",
                            ListValue(Entry("selection", "enabled"), Entry("nested_span", "enabled"))));
    // This category is written even though it has no entries.
    categories.Add(Category("kindle_capability_metadata", ListValue()));
    return NewRootFragment(SymBookMetadata, StructValue().SetList(SymCatMetadata, std::move(categories)));
}

// No sections gives an empty struct here, while BuildDocumentData keeps a reading order that has
// just its name. WriteMetadata follows the same rule.
Fragment BuildMetadata(const std::vector<std::string>& sectionNames) {
    if (sectionNames.empty()) return NewRootFragment(SymMetadata, StructValue());
    return NewRootFragment(SymMetadata,
                           StructValue().SetList(SymReadingOrders, ListValue(ReadingOrder(sectionNames))));
}

namespace {

// The document data's fields but for its reading orders ("$169").
StringStruct DocumentDefaults(std::int64_t maxEID, std::string_view kfxFontFamily) {
    // The keys are strings, not symbol ids, and WriteDocumentData depends on iterating them in
    // ascending byte order. The font family field "$11" is present only when a family is given.
    StringStruct data;
    data.Set("$16", DimensionValue(1, SymUnitEm));
    data.Set("$42", DimensionValue(1.2, SymUnitEm));
    data.Set("$112", SymAuto);
    data.Set("$192", SymLtr);
    data.Set("$436", SymEnabled);
    data.Set("$477", SymWidth);
    data.Set("$560", SymHorizontalTb);
    data.Set("max_id", maxEID);
    if (!kfxFontFamily.empty()) data.Set("$11", std::string(kfxFontFamily));
    return data;
}

constexpr std::string_view kReadingOrdersKey = "$169";

// ListValue(ReadingOrder(sectionNames)) written into w, each name as the id symbolID
// gives it.
common::Status WriteReadingOrders(ion::Writer& w, const std::vector<std::string>& sectionNames,
                                  const std::function<std::int64_t(std::string_view)>& symbolID) {
    // The sections are written before the name, so their id must be the lower one for the fields
    // to go out in ascending order.
    static_assert(SymSections < SymReadOrderName);
    w.BeginList();
    w.BeginStruct();
    if (!sectionNames.empty()) {
        w.WriteSymbolField(SymSections);
        w.BeginList();
        for (const auto& name : sectionNames) {
            const std::int64_t id = symbolID(name);
            // Ids start at 1, so anything lower means the name is unknown. Returning here leaves
            // the list and struct open in w, so its output is incomplete after a failure.
            if (id < 1) return common::Failf("local symbol not found: {}", name);
            w.WriteSymbolID(id);
        }
        w.EndList();
    }
    w.WriteSymbolField(SymReadOrderName);
    w.WriteSymbolID(SymDefault);
    w.EndStruct();
    w.EndList();
    return common::Ok();
}

}  // namespace

Fragment BuildDocumentData(const std::vector<std::string>& sectionNames, std::int64_t maxEID,
                           std::string_view kfxFontFamily) {
    StringStruct data = DocumentDefaults(maxEID, kfxFontFamily);
    // One reading order is set even when there are no sections; it then holds only its name.
    data.Set(std::string(kReadingOrdersKey), ListValue(ReadingOrder(sectionNames)));
    return NewRootFragment(SymDocumentData, std::move(data));
}

// Streams the value that BuildMetadata would hold, down to the empty struct when there are no
// sections.
common::Status WriteMetadata(ion::Writer& w, const std::vector<std::string>& sectionNames,
                             const std::function<std::int64_t(std::string_view)>& symbolID) {
    w.BeginStruct();
    if (!sectionNames.empty()) {
        w.WriteSymbolField(SymReadingOrders);
        if (auto st = WriteReadingOrders(w, sectionNames, symbolID); !st) return st;
    }
    w.EndStruct();
    return common::Ok();
}

// Streams what BuildDocumentData holds without building the section list in memory. keyID resolves
// the string field keys and can fail with its own error, while symbolID resolves section names and
// signals failure with an id below 1.
common::Status WriteDocumentData(ion::Writer& w, const std::vector<std::string>& sectionNames, std::int64_t maxEID,
                                 std::string_view kfxFontFamily,
                                 const std::function<std::int64_t(std::string_view)>& symbolID,
                                 const std::function<common::Result<std::int64_t>(std::string_view)>& keyID,
                                 const std::function<common::Status(const Value&)>& writeValue) {
    const StringStruct data = DocumentDefaults(maxEID, kfxFontFamily);
    // The fields go in the ascending byte order of their keys, the reading orders among them.
    auto key = [&](std::string_view k) -> common::Status {
        auto id = keyID(k);
        if (!id) return common::Fail(id.error());
        w.WriteSymbolField(*id);
        return common::Ok();
    };
    // Makes sure the reading orders are written once: the first key that sorts after theirs
    // triggers them, and later keys find the flag set.
    bool ordered = false;
    auto orders = [&]() -> common::Status {
        ordered = true;
        if (auto st = key(kReadingOrdersKey); !st) return st;
        return WriteReadingOrders(w, sectionNames, symbolID);
    };
    w.BeginStruct();
    for (const auto& f : data) {
        // The comparison is by bytes, not by number. "$16" is a prefix of "$169" and sorts before
        // it, "$192" sorts after it, and so does "$42", although 42 is less than 169. The reading
        // orders therefore go right before "$192".
        if (!ordered && std::string_view(f.key) > kReadingOrdersKey) {
            if (auto st = orders(); !st) return st;
        }
        if (auto st = key(f.key); !st) return st;
        if (auto st = writeValue(f.value); !st) return st;
    }
    // Needed only if no key sorts after "$169". DocumentDefaults sets "max_id", which does, so
    // with the present fields the loop has already written them.
    if (!ordered) {
        if (auto st = orders(); !st) return st;
    }
    w.EndStruct();
    return common::Ok();
}

std::size_t ReadingOrderSizeBound(const std::vector<std::string>& sectionNames) {
    // A symbol id of at most five bytes a section, and a few containers and fields.
    return 5 * sectionNames.size() + 256;
}

// The style and canonical format features are declared for any book; the others depend on what
// info reports about the content.
Fragment BuildContentFeatures(const ContentFeatureInfo& info) {
    constexpr std::string_view kNS = "com.amazon.yjconversion";
    ListValue features;
    // The match is exact, so "en" counts but a longer tag such as "en-US" does not.
    if (std::find(kExpansionLanguages.begin(), kExpansionLanguages.end(), info.Language) != kExpansionLanguages.end())
        features.Add(Feature("reflow-language-expansion", std::string(kNS), 1));
    if (info.HasTables) features.Add(Feature("yj_table", std::string(kNS), 6));
    features.Add(Feature("reflow-style", std::string(kNS), 11));
    if (info.HasTableWithLinks) features.Add(Feature("yj_table_viewer", std::string(kNS), 2));
    features.Add(Feature("CanonicalFormat", "SDK.Marker", 1));
    // One side over the limit is enough, and the limit itself doesn't count: 1920 by 1080 leaves
    // the feature out, 1921 by 1080 adds it.
    if (info.MaxImageWidth > 1920 || info.MaxImageHeight > 1920) features.Add(Feature("yj_hdv", std::string(kNS), 1));
    // The size travels as the feature's major version. A size of 1, the least that
    // ReflowSectionSize returns, needs no declaration.
    if (info.ReflowSectionSize > 1)
        features.Add(Feature("reflow-section-size", std::string(kNS), info.ReflowSectionSize));
    return NewRootFragment(SymContentFeatures, StructValue().SetList(SymFeatures, std::move(features)));
}

// Section "c1" gives "c1-ad"; the 3 reserved bytes are the suffix.
std::string AuxiliaryDataName(std::string_view sectionName) {
    std::string name;
    name.reserve(sectionName.size() + 3);
    name.append(sectionName).append("-ad");
    return name;
}

// The fragment's name and the id inside its value must be the same string, so both come from one
// call. Without withValue the fragment carries an empty Value and only its name matters.
Fragment AuxiliaryDataFragment(std::string_view sectionName, bool withValue) {
    std::string name = AuxiliaryDataName(sectionName);
    // The value takes a copy of the name, because the next line moves it into the fragment.
    Value v = withValue ? AuxiliaryDataValue(name) : Value();
    return NewNamedFragment(SymAuxiliaryData, std::move(name), std::move(v));
}

// Empty section names are skipped, so the result can be shorter than sectionNames and must not be
// matched to it by index.
std::vector<Fragment> BuildAuxiliaryDataFragments(const std::vector<std::string>& sectionNames, bool withValues) {
    std::vector<Fragment> out;
    out.reserve(sectionNames.size());
    for (const auto& section : sectionNames)
        if (!section.empty()) out.push_back(AuxiliaryDataFragment(section, withValues));
    return out;
}

// Expects the full auxiliary name, suffix included, not the section name.
Value AuxiliaryDataValue(std::string name) {
    return StructValue()
        .SetList(SymMetadata, ListValue(Entry("IS_TARGET_SECTION", true)))
        .SetString(SymKfxID, std::move(name));
}

std::size_t AuxiliaryDataSizeBound(std::string_view name) {
    // Two structs, a list, two short strings and a bool, each with a type and length
    // field of at most a few bytes, and field ids of two bytes.
    return 96 + name.size();
}

namespace {

// Calls name with the name of every fragment the entity map lists, or id with its id
// when it has none, in the map's order: the list's, but leaveOut and the container's
// own, with the ones moreNames gives at their places.
template <typename Name, typename ID>
void ForEachListed(const FragmentList& fragments, const Fragment* leaveOut, const PlacedNames& moreNames,
                   const Name& name, const ID& id) {
    const auto& all = fragments.All();
    // Shared by the calls to listed below, so each one resumes where the last stopped and no
    // fragment is listed twice.
    std::size_t next = 0;
    auto listed = [&](std::size_t end) {
        for (; next < end && next < all.size(); ++next) {
            // Skipped fragments still take up a position, so places given by moreNames count over
            // the whole list. leaveOut is matched by pointer, not by name or type.
            const auto& f = all[next];
            if (IsContainerType(f->FType) || f.get() == leaveOut) continue;
            if (f->IsRoot() && (f->FType == SymMetadata || f->FType == SymBookMetadata)) continue;
            if (!f->FIDName.empty()) name(f->FIDName.view());
            else id(f->FID);
        }
    };
    if (moreNames) {
        // Each extra name goes before the fragment at index at. With three fragments and names a
        // and b both at 2, the order is f0, f1, a, b, f2. Places must not decrease, since a lower
        // one can't go back and the name would land after what is already listed.
        moreNames([&](std::size_t at, std::string_view more) {
            listed(at);
            name(more);
        });
    }
    // Lists whatever follows the last extra name, or the whole list when there are none.
    listed(all.size());
}

// Empty dependency lists are left out of their row, so a row may hold nothing but the fragment's
// id.
ListValue DependencyRows(const std::vector<EntityDependency>& deps) {
    ListValue rows;
    for (const auto& d : deps) {
        StructValue row = StructValue().SetSymbol(SymUniqueID, d.FragmentID);
        auto symbols = [](const std::vector<KFXSymbol>& ids) {
            ListValue l;
            for (auto id : ids) l.AddSymbol(id);
            return l;
        };
        if (!d.MandatoryDeps.empty()) row.SetList(SymMandatoryDeps, symbols(d.MandatoryDeps));
        if (!d.OptionalDeps.empty()) row.SetList(SymOptionalDeps, symbols(d.OptionalDeps));
        rows.Add(std::move(row));
    }
    return rows;
}

}  // namespace

Fragment BuildContainerEntityMap(std::string_view containerID, const FragmentList& fragments,
                                 const std::vector<EntityDependency>& deps, const Fragment* leaveOut,
                                 const PlacedNames& moreNames) {
    ListValue contains;
    std::size_t more = 0;
    // A first pass just to count the names; ForEachListed calls moreNames again, so it must be
    // repeatable. The sum reserved is an upper bound, as skipped fragments are counted too.
    if (moreNames) moreNames([&more](std::size_t, std::string_view) { ++more; });
    contains.Reserve(fragments.Len() + more);
    ForEachListed(
        fragments, leaveOut, moreNames, [&](std::string_view name) { contains.Add(SymbolByNameValue{std::string(name)}); },
        [&](KFXSymbol id) { contains.Add(id); });
    StructValue v = StructValue().SetList(
        SymContainerList, ListValue(StructValue()
                                        .SetString(SymUniqueID, std::string(containerID))
                                        .SetList(SymContainsIds, std::move(contains))));
    if (!deps.empty()) v.SetList(SymEntityDeps, DependencyRows(deps));
    return NewRootFragment(SymContEntityMap, std::move(v));
}

// Streams the same map as BuildContainerEntityMap. Both walk the fragments through ForEachListed,
// which keeps their listing order identical.
common::Status WriteContainerEntityMap(ion::Writer& w, std::string_view containerID, const FragmentList& fragments,
                                       const std::vector<EntityDependency>& deps, const Fragment* leaveOut,
                                       const PlacedNames& moreNames,
                                       const std::function<std::int64_t(std::string_view)>& symbolID,
                                       const std::function<common::Status(const Value&)>& writeValue) {
    // The fields are written in a fixed sequence, and this checks at compile time that the
    // sequence is ascending by id.
    static_assert(SymContainerList < SymEntityDeps && SymUniqueID < SymContainsIds);
    w.BeginStruct();
    w.WriteSymbolField(SymContainerList);
    w.BeginList();
    w.BeginStruct();
    w.WriteStringField(SymUniqueID, containerID);
    w.WriteSymbolField(SymContainsIds);
    w.BeginList();
    // A view that is read after the walk ends, so the names moreNames passes must stay alive until
    // then.
    std::string_view missing;
    bool failed = false;
    ForEachListed(
        fragments, leaveOut, moreNames,
        [&](std::string_view name) {
            const std::int64_t id = symbolID(name);
            if (id < 1) {
                // The callback can't stop the walk, so it keeps the first unknown name and lets
                // the rest run. The separate flag is needed because an empty name may be the
                // missing one.
                if (!failed) missing = name;
                failed = true;
                return;
            }
            w.WriteSymbolID(id);
        },
        [&](KFXSymbol id) { w.WriteSymbolID(std::int64_t(id)); });
    // Checked before the containers are closed, so a failure leaves w with an unfinished value.
    if (failed) return common::Failf("local symbol not found: {}", missing);
    w.EndList();
    w.EndStruct();
    w.EndList();
    if (!deps.empty()) {
        w.WriteSymbolField(SymEntityDeps);
        if (auto st = writeValue(DependencyRows(deps)); !st) return st;
    }
    w.EndStruct();
    return common::Ok();
}

// Passing this empty result as deps makes the entity map omit its dependency field.
std::vector<EntityDependency> ComputeEntityDependencies(const FragmentList&) {
    // External resources would depend on the raw media of their location, but raw media
    // hold bare bytes and carry their location only as their fragment name, and both get
    // their ids when the container is written: there is nothing to pair here.
    return {};
}

// Gives 1 up to 65536, then starts at 2 and grows by one for each further 16384, capped at 256.
// For example, 65537 and 81919 give 2, 81920 gives 3, and the cap is reached at 4227072. Zero and
// negative sizes give 1.
std::int64_t ReflowSectionSize(std::int64_t n) {
    if (n <= 65536) return 1;
    return std::min<std::int64_t>(((n - 65536) >> 14) + 2, 256);
}

}  // namespace zevo::convert::kfx
