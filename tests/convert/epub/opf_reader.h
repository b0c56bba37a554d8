// Reads a package document back the way an e-book library reads it: the title, the
// authors and translators with their roles, the language, the identifiers by scheme,
// the series with its index, the manifest, the spine and the guide. EPUB 3 refinements
// ("meta refines") and EPUB 2 attributes ("opf:role", "opf:scheme", "calibre:series")
// are both understood, so one expectation holds for both forms.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "xml/read.h"
#include "xml/tree.h"

namespace zevo::epub_testing {

// An attribute the item does not have is stored as an empty string, so a test can pick out items
// with properties by checking for non-empty.
struct ManifestItem {
    std::string id, href, mediaType, properties;
};

// Repeatable records are kept in document order. For date, publisher and description a later
// element overwrites an earlier one.
struct PackageInfo {
    std::string version, uniqueIdentifier;
    std::vector<std::string> titles;
    std::vector<std::string> authors, translators;
    std::vector<std::string> languages;
    // An identifier without a recognised scheme is stored under the empty key, and a second one
    // with the same key replaces the first.
    std::map<std::string, std::string> identifiers;  // "BookId" (the unique one), "ISBN"
    std::string series;
    // The optional tells a series without an index from one whose index was written empty.
    std::optional<std::string> seriesIndex;
    std::vector<std::string> subjects;
    std::string date, publisher, description;
    std::vector<ManifestItem> manifest;
    // The second value is empty when the itemref has no linear attribute, so ("index00001", "") is
    // an ordinary spine entry.
    std::vector<std::pair<std::string, std::string>> spine;  // idref, linear
    std::map<std::string, std::string> spineAttrs;
    std::vector<std::pair<std::string, std::string>> guide;  // type, href ("<none>" without)
};

namespace opf_detail {

// Takes only the character data directly inside the element. The pieces are joined because one
// text may be split over several nodes; text of nested elements is not included.
inline std::string TextOf(const xml::Element& e) {
    std::string out;
    for (const xml::Node& n : e.Children())
        if (n.IsCharData()) out += n.Data();
    return out;
}

// A missing attribute and an empty one both give an empty string. Where the difference matters,
// the code below asks FindAttr itself.
inline std::string AttrOf(const xml::Element& e, std::string_view prefix, std::string_view local) {
    const xml::Attr* a = e.FindAttr(prefix, local);
    return a == nullptr ? std::string() : std::string(a->value);
}

// Compares the local name, whatever the prefix, and returns the first match among the direct
// children. The pointer refers into the tree and is valid only as long as the document is.
inline const xml::Element* Child(const xml::Element& e, std::string_view local) {
    for (const xml::Element& c : e.ChildElements())
        if (c.Local() == local) return &c;
    return nullptr;
}

}  // namespace opf_detail

// Fails (with the reader's message) only when the text is not well-formed XML.
inline common::Result<PackageInfo> ReadPackage(std::string text) {
    using namespace opf_detail;
    // The document owns every element used below. What goes into the result is copied into
    // strings, so the result may outlive it.
    auto doc = xml::Read(std::move(text));
    if (!doc) return common::Fail(doc.error());
    const xml::Element* pkg = doc->Root();
    PackageInfo out;
    // A document without a root is not a failure: the caller gets a PackageInfo with nothing
    // filled in.
    if (pkg == nullptr) return out;
    out.version = AttrOf(*pkg, "", "version");
    // Must be known before the metadata is read, because the identifier branch compares each id
    // with it.
    out.uniqueIdentifier = AttrOf(*pkg, "", "unique-identifier");

    // EPUB 3 refinements: "#id" to property to values.
    std::map<std::string, std::map<std::string, std::string>> refines;
    const xml::Element* meta = Child(*pkg, "metadata");
    if (meta != nullptr) {
        // Refinements are collected in a pass of their own, so they are found wherever they stand
        // relative to the element they refine. For example, a role refining "#creator0" is stored
        // as refines["#creator0"]["role"] = "aut".
        for (const xml::Element& m : meta->ChildElements())
            if (m.QName() == "meta" && m.FindAttr("", "refines") != nullptr)
                refines[AttrOf(m, "", "refines")][AttrOf(m, "", "property")] = TextOf(m);
        for (const xml::Element& m : meta->ChildElements()) {
            std::string_view q = m.QName();
            const std::string id = AttrOf(m, "", "id");
            // An element without refinements gets an empty map here, so the lookups below need no
            // special case.
            const auto& refined = refines["#" + id];
            auto prop = [&](const std::string& p) {
                auto it = refined.find(p);
                return it == refined.end() ? std::string() : it->second;
            };
            if (q == "dc:title") {
                out.titles.push_back(TextOf(m));
            } else if (q == "dc:creator" || q == "dc:contributor") {
                // The EPUB 2 attribute is tried first and the refinement only when it is empty.
                // The role, not the element name, decides the list; people with any other role are
                // skipped.
                std::string role = AttrOf(m, "opf", "role");
                if (role.empty()) role = prop("role");
                if (role == "aut") out.authors.push_back(TextOf(m));
                if (role == "trl") out.translators.push_back(TextOf(m));
            } else if (q == "dc:language") {
                out.languages.push_back(TextOf(m));
            } else if (q == "dc:identifier") {
                std::string scheme = AttrOf(m, "opf", "scheme");
                // Either identifier type in the EPUB 3 form ends up under the same key that the
                // EPUB 2 form spells out in opf:scheme.
                if (scheme.empty() && (prop("identifier-type") == "15" || prop("identifier-type") == "02"))
                    scheme = "ISBN";
                // This check comes last so that the package's unique identifier is filed as
                // "BookId" even if it also has a scheme.
                if (id == out.uniqueIdentifier) scheme = "BookId";
                out.identifiers[scheme] = TextOf(m);
            } else if (q == "dc:subject") {
                out.subjects.push_back(TextOf(m));
            } else if (q == "dc:date") {
                out.date = TextOf(m);
            } else if (q == "dc:publisher") {
                out.publisher = TextOf(m);
            } else if (q == "dc:description") {
                out.description = TextOf(m);
            } else if (q == "meta" && AttrOf(m, "", "name") == "calibre:series") {
                out.series = AttrOf(m, "", "content");
            } else if (q == "meta" && AttrOf(m, "", "name") == "calibre:series_index") {
                out.seriesIndex = AttrOf(m, "", "content");
            } else if (q == "meta" && AttrOf(m, "", "property") == "belongs-to-collection" && out.series.empty() &&
                       prop("collection-type") == "series") {
                // Only the first collection of type "series" is taken. With Saga (series), Part
                // (set) and Other (series), Part fails the type check and Other finds the field
                // already filled, so Saga stays.
                out.series = TextOf(m);
                // Testing for the property first leaves the index unset when there is none,
                // instead of storing an empty string.
                if (refined.contains("group-position")) out.seriesIndex = prop("group-position");
            }
        }
    }
    if (const xml::Element* manifest = Child(*pkg, "manifest"))
        for (const xml::Element& item : manifest->ChildElements())
            out.manifest.push_back({AttrOf(item, "", "id"), AttrOf(item, "", "href"), AttrOf(item, "", "media-type"),
                                    AttrOf(item, "", "properties")});
    if (const xml::Element* spine = Child(*pkg, "spine")) {
        // Keys are qualified names, so toc="ncx" is read back as spineAttrs["toc"] = "ncx".
        for (const xml::Attr& a : spine->Attrs()) out.spineAttrs[a.QName()] = std::string(a.value);
        for (const xml::Element& ref : spine->ChildElements())
            out.spine.emplace_back(AttrOf(ref, "", "idref"), AttrOf(ref, "", "linear"));
    }
    // A missing guide and an empty one both leave the list empty; a test that must tell them apart
    // has to look at the text of the package.
    if (const xml::Element* guide = Child(*pkg, "guide"))
        for (const xml::Element& ref : guide->ChildElements())
            out.guide.emplace_back(AttrOf(ref, "", "type"),
                                   ref.FindAttr("", "href") ? AttrOf(ref, "", "href") : std::string("<none>"));
    return out;
}

}  // namespace zevo::epub_testing
