// The KFX container ("CONT"): a little-endian header, a directory of 24-byte entity
// rows, the document symbol table, format capabilities and container information as
// Ion binary, the kfxgen metadata as Ion text, then one "ENTY" record per fragment.
//
// Symbols: ids 10 to 851 come from the shared table YJ_symbols v10 (imported with
// max_id 842); the texts the fragments name (fragment names, symbols by name, text keys
// of string-keyed structs) are the document-local symbols, sorted, numbered from 852
// in the directory, in every payload and in the document symbol table alike. A text
// that is an Ion system symbol ("name", "max_id", ...) or a shared text ("$10".."$851")
// is not made local: it keeps the id it has ("name" 4, "max_id" 8, "$146" 146).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "common/textlist.h"
#include "convert/kfx/ion/symbol_table.h"
#include "convert/kfx/ion/writer.h"
#include "convert/kfx/model/fragment.h"
#include "convert/kfx/model/value.h"

namespace zevo::convert::kfx::container {

inline constexpr std::uint16_t ContainerVersion = 2;
inline constexpr std::uint16_t EntityVersion = 1;
inline constexpr std::int64_t DefaultChunkSize = 4096;
inline constexpr std::size_t MinContainerLen = 18;
inline constexpr std::size_t EntityDirEntrySize = 24;
inline constexpr std::size_t MinEntityLen = 10;

// The import of the shared table: YJ_symbols, version 10, max_id 842.
ion::SymbolTableImport SharedSymbolTableImport();

// Records written ahead, on a thread of their own, while the book is still being made:
// each fragment handed over, which no one changes any more, is written as Ion with a
// two-byte slot for every document-local symbol, and WriteContainer then only numbers
// the slots, writing a record again with wider ids and lengths to match where its ids
// do not fit the slots. A fragment whose value needs more of the container's numbering
// than that (or every fragment, where no thread can be started) is written by
// WriteContainer from its value. Once the records name more texts than a two-byte field
// slot can number, only the values handed over to be let go are written ahead: the
// records of the others are dropped, as WriteContainer would mostly write them again.
class RecordPreparer {
public:
    // unsettled (when given) tells a struct the caller may still change after handing its
    // fragment over: such a fragment is left to WriteContainer, and the caller calls
    // Finish before it makes the change. The records written ahead are held in memory
    // but for the last megabyte or so, the rest in a file with no name made in spoolDir
    // (when given and a file can be made and written there).
    explicit RecordPreparer(std::function<bool(const model::StructValue&)> unsettled = nullptr,
                            std::string spoolDir = {});
    // Stops the thread; what it has not written yet is dropped.
    ~RecordPreparer();
    RecordPreparer(const RecordPreparer&) = delete;
    RecordPreparer& operator=(const RecordPreparer&) = delete;

    // Hands a fragment over; from now on its value is only read, until WriteContainer
    // has written it. Ignored once Finish was called. With release, the caller reads the
    // value no more: once its record is written the value goes (it is null from then
    // on), and it stays only where no record could be written ahead.
    void Add(model::FragmentPtr f, bool release = false);
    // Waits until every fragment handed over is written.
    void Finish();
    // After Finish: the place of the record written ahead of a fragment handed over with
    // release, which lets go of the fragment, or NamedOnly::kNoRecord (none, or the value
    // kept). The record is all the container needs of such a fragment: its type and name
    // besides, which the caller keeps in Container::Named.
    std::uint32_t TakeReleased(const model::Fragment* f);
    // After the last TakeReleased: the records are found by fragment through an index of
    // the ones still held by a fragment only, rather than of every record.
    void TakenAll();

    struct Impl;
    const Impl& impl() const { return *impl_; }
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

struct Container {
    std::uint16_t Version = ContainerVersion;
    std::string ContainerID;  // "CR!" and 28 characters, set by the driver
    std::int64_t CompressionType = 0;
    std::int64_t DRMScheme = 0;
    std::int64_t ChunkSize = DefaultChunkSize;
    std::string GeneratorApp = "zevo";
    std::string GeneratorPkg = ZEVO_VERSION;
    std::string ContainerFormat;  // set by WriteContainer
    model::FragmentList Fragments;
    // A list of string-keyed structs {"$492": feature, "version": number}; none for no
    // format-capabilities document.
    std::optional<model::Value> FormatCapabilities;
    // The kfxgen metadata; WriteContainer sets its four standard entries.
    std::map<std::string, std::string> KfxgenExtra;
    // Values made only when WriteContainer reaches their fragment, which holds null until
    // then: large values that name no document-local symbol, so the symbol table does
    // not need them and they are never held beside the records written before them.
    // A value may instead be given as its Ion binary, version marker first, made
    // elsewhere without the value (Encoded, used when Make is empty; an empty text, which
    // no such value is, fails the container).
    struct ValueWriter;
    struct DeferredValue {
        std::function<model::Value()> Make;
        std::size_t SizeBound = 0;  // at least the bytes of the value written
        std::function<std::string()> Encoded{};
        // Or, when both are empty, the value written straight into the writer as Ion as
        // it is made; an error fails the container.
        std::function<common::Status(ion::Writer& w, const ValueWriter& values)> Write{};
    };
    // What a value written straight into the writer is given: the id of a document-local
    // symbol's text (-1 for none), the id of a field key as a record's keys are given
    // theirs ("$" and digits that id, any other its text's; an error for none), and the
    // writing of a value, as the container writes a record's, at the writer's place.
    struct ValueWriter {
        std::function<std::int64_t(std::string_view)> SymbolID;
        std::function<common::Result<std::int64_t>(std::string_view)> KeyID;
        std::function<common::Status(const model::Value&)> Write;
    };
    // The values of every fragment of a type not deferred one by one, made from the
    // fragment (its name) as its record is written, and at least the bytes each takes: for
    // a type of many little fragments, such as one a section, where a deferred value each
    // would outweigh the values.
    struct DeferredType {
        std::function<model::Value(const model::Fragment&)> Make;
        std::function<std::size_t(const model::Fragment&)> SizeBound;
    };
    std::map<model::KFXSymbol, DeferredType> DeferredTypes;
    // Named fragments (FID 0) that are never held as fragments: each only a type, a name
    // and the place it would have in the list (before the list's fragment number At),
    // there in the directory among the fragments of its type and in the entity map.
    // Its record is one written ahead (Record, the preparer's) or made from its name by
    // DeferredTypes (null without one). For fragments of one a section, whose objects
    // would outweigh their records. Added in the order of their places.
    struct NamedOnly {
        static constexpr std::uint32_t kNoRecord = 0xFFFFFFFFu;
        void Add(model::KFXSymbol type, std::string_view name, std::size_t at, std::uint32_t record = kNoRecord) {
            names_.append(name);
            entries_.push_back(Entry{std::uint32_t(type), std::uint32_t(at), std::uint32_t(names_.size()), record});
        }
        std::size_t Len() const { return entries_.size(); }
        // Room for entries more names of bytes bytes in all, made at once: growing by
        // steps would hold the entries of a book of many sections twice over.
        void Reserve(std::size_t entries, std::size_t bytes) {
            entries_.reserve(entries_.size() + entries);
            names_.reserve(names_.size() + bytes);
        }
        // Moves the places of the fragments added so far on by by.
        void MovePlaces(std::size_t by) {
            for (Entry& e : entries_) e.at += std::uint32_t(by);
        }
        std::string_view Name(std::size_t i) const {
            const std::size_t from = i == 0 ? 0 : entries_[i - 1].end;
            return std::string_view(names_).substr(from, entries_[i].end - from);
        }
        model::KFXSymbol Type(std::size_t i) const { return model::KFXSymbol(entries_[i].type); }
        std::size_t At(std::size_t i) const { return entries_[i].at; }
        // The place of its record among the preparer's, or kNoRecord.
        std::uint32_t Record(std::size_t i) const { return entries_[i].record; }

    private:
        struct Entry {
            std::uint32_t type;
            std::uint32_t at;
            std::uint32_t end;  // of its name in names_
            std::uint32_t record;
        };
        std::string names_;  // one after another
        std::vector<Entry> entries_;
    };
    std::optional<NamedOnly> Named;
    std::unordered_map<const model::Fragment*, DeferredValue> Deferred;
    // Whether WriteContainer lets each fragment's value go once its record is written,
    // for a caller that does not look at the fragments afterwards: the book is then
    // never held as values and as bytes at once.
    bool ReleaseWritten = false;
    // The records written ahead for some of the fragments, if any.
    std::shared_ptr<RecordPreparer> Prepared;
    // The folder a record preparer made for this container spools its records to ("" for
    // none: they stay in memory).
    std::string SpoolDir;

    // The whole container file. Also sets ContainerFormat, the local symbols, the
    // document symbol table and the standard KfxgenExtra entries. Errors: "serialize
    // entity <fragment>: <cause>", "local symbol not found: <text>", "raw fragment
    // <fragment> has non-bytes value: <kind>", "unsupported value type: <kind>", "symbol
    // $N is not in the document symbol table", "build format capabilities: <cause>",
    // "build doc symbol table: <cause>", "build container_info: <cause>".
    common::Result<std::string> WriteContainer();
    // WriteContainer into the file at path (made with mode, or emptied), written as the
    // records are made so that the file is never held whole: the bytes written. On
    // failure a file made here is removed again and one that was there is left empty.
    // Errors are WriteContainer's and the system's, as "open <path>: <cause>",
    // "write <path>: <cause>" or "close <path>: <cause>".
    common::Result<std::uint64_t> WriteContainerTo(const std::string& path, unsigned mode = 0644);

    // The document-local symbol texts in ascending byte order (after WriteContainer).
    const common::TextList& LocalSymbols() const;
    // The document symbol table (after WriteContainer), or nullptr.
    const ion::LocalSymbolTable* DocSymbolTable() const { return doc_symbols_ ? &*doc_symbols_ : nullptr; }
    // The id a text has in this container: 852 plus its place among the local symbols, a
    // system symbol's or shared text's own id, or -1.
    std::int64_t GetLocalSymbolID(std::string_view text) const;

    // The fragments of one type in the order the summary and the fragment dump list
    // them: root fragments first, then by FID, a named fragment by its symbol id (-1
    // without one).
    std::vector<const model::Fragment*> OrderedFragments(model::KFXSymbol type) const;

    // The container summary of the debug file.
    std::string String() const;

private:
    class Output;
    common::Status write(Output& out);

    std::optional<ion::LocalSymbolTable> doc_symbols_;
};

Container NewContainer();

// "KFX main" (a storyline, section or document data), "KFX metadata" (metadata,
// container entity map or book metadata), "KFX attachable" (raw media), "KFX unknown".
// The fragments held by name alone (when given) count as well.
std::string classifyContainerFormat(const model::FragmentList& fragments, const Container::NamedOnly* named = nullptr);

// The texts to number as document-local symbols, sorted: fragment names, symbols by name
// and the text keys of string-keyed structs not starting with "$" (the empty key
// included), in the fragments and in the format capabilities; system symbol texts and
// shared texts left out.
std::vector<std::string> CollectLocalSymbols(const model::FragmentList& fragments,
                                             const model::Value* format_capabilities);

}  // namespace zevo::convert::kfx::container
