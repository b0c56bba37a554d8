// The container summary of the debug file.
#include <algorithm>

#include "common/quote.h"
#include "convert/kfx/container/container.h"
#include "convert/kfx/container/format.h"
#include "convert/kfx/model/symbols.h"

namespace zevo::convert::kfx::container {
namespace {

using model::Fragment;
using model::KFXSymbol;
using utils::debug::TreeWriter;

// The text is a view of a string literal, so it can be returned without a copy.
struct Reason {
    KFXSymbol type;
    std::string_view text;
};
// The order is a priority, the same in which classifyContainerFormat tests these types: main, then
// metadata, then attachable. With both metadata and a section present the reason is "has
// $section", matching "KFX main". Change the two together.
constexpr Reason kFormatReasons[] = {
    {model::SymStoryline, "has $storyline"},     {model::SymSection, "has $section"},
    {model::SymDocumentData, "has $document_data"}, {model::SymMetadata, "has $metadata"},
    {model::SymContEntityMap, "has $cont_entity_map"}, {model::SymBookMetadata, "has $book_metadata"},
    {model::SymRawMedia, "has $raw_media"},
};

std::string_view FormatReason(const model::FragmentList& list) {
    for (const auto& r : kFormatReasons)
        if (!list.GetByType(r.type).empty()) return r.text;
    // Empty when no listed type is present; String then prints the format without a reason.
    return {};
}

// The markers do not exclude one another: a type can get several, in this fixed order, and one
// matching no test gets an empty text.
std::string TypeMarkers(KFXSymbol type) {
    std::string out;
    auto add = [&](std::string_view m) {
        if (!out.empty()) out.push_back(' ');
        out += m;
    };
    if (model::IsRootType(type)) add("[root]");
    if (model::IsRawType(type)) add("[raw]");
    if (model::IsContainerType(type)) add("[container]");
    return out;
}

// The groups may overlap, so the parts need not add up to the total. Ten fragments with 3 root, 2
// raw and 3 singleton give "10 total, 3 root, 2 raw, 7 regular".
std::string FragmentStats(const model::FragmentList& list) {
    std::size_t total = 0, root = 0, raw = 0, singleton = 0;
    for (const auto& f : list.All()) {
        ++total;
        root += f->IsRoot();
        raw += f->IsRaw();
        singleton += f->IsSingleton();
    }
    std::string out = std::to_string(total) + " total";
    if (root > 0) out += ", " + std::to_string(root) + " root";
    if (raw > 0) out += ", " + std::to_string(raw) + " raw";
    // Left out when it equals the root count, where it would show the same number twice.
    if (singleton > 0 && singleton != root) out += ", " + std::to_string(singleton) + " singleton";
    // Regular means not root, so raw fragments that are not root are counted here as well. Root
    // never exceeds total, so the unsigned difference cannot wrap.
    if (total > root) out += ", " + std::to_string(total - root) + " regular";
    return out;
}

// The text the document symbol table gives an id, when it is a name ("$"-texts are not).
std::string_view SymbolName(const ion::LocalSymbolTable* table, std::int64_t id) {
    // Ids start at 1, so 0 and negative ids have no name.
    if (table == nullptr || id < 1) return {};
    // System symbols hold the lowest ids, with id 1 at index 0.
    if (id <= std::int64_t(ion::kSystemSymbols.size())) return ion::kSystemSymbols[std::size_t(id - 1)];
    const std::int64_t first_local = table->FirstLocalID();
    // Ids between the system symbols and the first local one belong to imports, whose texts are
    // not looked up here; they give an empty name, as do ids past the end of the table.
    if (id < first_local || id > table->MaxID()) return {};
    std::string_view text = table->Symbols[std::size_t(id - first_local)];
    return text.starts_with('$') ? std::string_view() : text;
}

}  // namespace

// The order for the dump: root fragments first, then by ascending id. The directory in the written
// file is sorted separately by EntityOrder. The pointers returned are owned by Fragments and last
// no longer than its entries.
std::vector<const Fragment*> Container::OrderedFragments(KFXSymbol type) const {
    struct Keyed {
        bool root;
        std::int64_t key;
        const Fragment* f;
    };
    std::vector<Keyed> keyed;
    for (const auto& f : Fragments.GetByType(type)) {
        std::int64_t key = std::int64_t(f->FID);
        // A fragment known by name alone sorts by the id its name has in the symbol table. A name
        // not found there gives -1 and so comes before the fragments with real ids. Working the
        // key out here costs one lookup per fragment rather than one per comparison.
        if (!f->FIDName.empty() && f->FID == KFXSymbol(0)) key = GetLocalSymbolID(f->FIDName);
        keyed.push_back(Keyed{f->IsRoot(), key, f.get()});
    }
    // Stable, so fragments with equal keys, such as several unresolved names, keep their order in
    // the list.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.root != b.root) return a.root;
        return a.key < b.key;
    });
    std::vector<const Fragment*> out;
    out.reserve(keyed.size());
    for (const auto& k : keyed) out.push_back(k.f);
    return out;
}

// Reads the container as it stands. The local symbols come from the document symbol table, which
// write fills in, so without a table both symbol sections are left out.
std::string Container::String() const {
    TreeWriter w;
    w.Line(0, "KFX Container");
    w.Line(1, "Version: {}", Version);
    w.Line(1, "ContainerID: {}", common::Quote(ContainerID));
    if (auto reason = FormatReason(Fragments); !reason.empty())
        w.Line(1, "Format: {} ({})", common::Quote(ContainerFormat), reason);
    else
        w.Line(1, "Format: {}", common::Quote(ContainerFormat));
    w.Line(1, "Generator: {} / {}", GeneratorApp, GeneratorPkg);
    w.Line(1, "ChunkSize: {}", ChunkSize);
    w.Line(1, "Container compression: {}", CompressionType);
    w.Line(1, "DRM: {}", DRMScheme);
    // Optional; its value goes one level below the heading.
    if (FormatCapabilities) {
        w.Line(1, "FormatCapabilities:");
        formatValue(w, 2, *FormatCapabilities);
    }
    // May be null: SymbolName accepts that, and the table section below tests for it.
    const auto* table = DocSymbolTable();
    if (!Fragments.Empty()) {
        w.Line(1, "Fragments: {}", FragmentStats(Fragments));
        for (KFXSymbol type : Fragments.Types()) {
            const auto markers = TypeMarkers(type);
            const auto count = Fragments.GetByType(type).size();
            if (markers.empty()) w.Line(2, "{} ({})", type, count);
            else w.Line(2, "{} {} ({})", type, markers, count);
            for (const Fragment* f : OrderedFragments(type)) {
                // The order of the tests matters: a root fragment shows no id, an unnamed one
                // shows its FID, and a named one prefers the id of its name over its own FID.
                if (f->IsRoot()) {
                    w.Line(3, "[root]");
                } else if (f->FIDName.empty()) {
                    // The name is added when the table has one; otherwise the FID is printed in
                    // its own format.
                    if (auto name = SymbolName(table, std::int64_t(f->FID)); !name.empty())
                        w.Line(3, "id=${} ({})", std::int64_t(f->FID), name);
                    else
                        w.Line(3, "id={}", f->FID);
                } else if (auto id = GetLocalSymbolID(f->FIDName); id >= 0) {
                    // GetLocalSymbolID gives -1 for an unknown text, hence the test against zero.
                    // It also resolves system and shared texts, which keep fixed ids.
                    w.Line(3, "id=${} ({})", id, f->FIDName);
                } else if (f->FID > KFXSymbol(0)) {
                    w.Line(3, "id=${} ({})", std::int64_t(f->FID), f->FIDName);
                } else {
                    w.Line(3, "id=(unresolved) ({})", f->FIDName);
                }
                // Where write has already let the value go (ReleaseWritten), this prints "null".
                formatValue(w, 4, f->Value);
            }
        }
    }
    const auto& locals = LocalSymbols();
    const auto n = std::int64_t(locals.size());
    if (table != nullptr) {
        w.Line(0, "");
        w.Line(1, "DocSymbolTable: maxID={}", table->MaxID());
        w.Line(2, "Imports:");
        w.Line(3, "$ion v1: symbols $1-${} (Ion system symbols)", ion::kSystemSymbols.size());
        // Ids are handed out back to back: system symbols, then each import in turn. After nine
        // system symbols, an import with a MaxID of 842 covers $10 to $851, and the next one
        // starts at $852.
        std::int64_t first = std::int64_t(ion::kSystemSymbols.size()) + 1;
        for (const auto& imp : table->Imports) {
            const std::int64_t last = first + imp.MaxID - 1;
            if (imp.Name == "YJ_symbols")
                w.Line(3, "YJ_symbols v{}: symbols ${}-${} ({} known KFX symbols)", imp.Version, first, last, imp.MaxID);
            else
                w.Line(3, "{} v{}: symbols ${}-${}", imp.Name, imp.Version, first, last);
            first += imp.MaxID;
        }
        // Counted from kFirstLocalSymbol, as GetLocalSymbolID counts, rather than from where the
        // loop over the imports ended. The upper id is inclusive, hence the minus 1.
        if (n != 0)
            w.Line(2, "Local: symbols ${}-${} ({} document-specific symbols)", model::kFirstLocalSymbol,
                   model::kFirstLocalSymbol + n - 1, n);
    }
    if (n != 0) {
        w.Line(0, "");
        w.Line(1, "LocalSymbols: {}", n);
        // A text's place in the sorted list is its offset from the first local id, so these lines
        // show the ids that fragments and fields refer to.
        for (std::int64_t i = 0; i < n; ++i)
            w.Line(2, "${}: {}", model::kFirstLocalSymbol + i, locals[std::size_t(i)]);
    }
    // After a write this also holds the four standard entries, the payload digest among them, so
    // the count includes them.
    if (!KfxgenExtra.empty()) {
        w.Line(0, "");
        w.Line(1, "KfxgenExtra: {}", KfxgenExtra.size());
        for (const auto& [k, v] : KfxgenExtra) w.Line(2, "{}: {}", k, common::Quote(v));
    }
    return w.String();
}

}  // namespace zevo::convert::kfx::container
