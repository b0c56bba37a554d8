// The archive layer of the EPUB writer: a ZIP writer over libzip that streams into a
// file it creates or truncates itself, the fixed first entries ("mimetype" and the
// container document), the serialisation of XML documents into entries, and the two
// ways of bringing the finished archive to the output path (a byte copy, or a re-pack
// entry by entry with raw copies of the compressed data).
//
// libzip records the CRC-32 and the sizes in every local header (it never writes data
// descriptors), which is the form every reading program understands.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/context.h"
#include "common/error.h"
#include "xml/tree.h"

struct zip;

namespace zevo::convert::epub {

class ZipWriter {
public:
    // Creates or truncates path (mode 0666 before the umask) for reading and writing
    // and opens an archive writer on it. The error is the system's ("open PATH: ...").
    static common::Result<std::unique_ptr<ZipWriter>> Create(const std::string& path);

    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    // Closes whatever is still open, ignoring errors: an unfinished archive still gets
    // its central directory.
    ~ZipWriter();

    // A stored entry without a modification time (DOS date and time 0, no timestamp
    // extra field). Only the first entry may be added this way.
    common::Status AddStoredNoTime(std::string_view name, std::string data);
    // A deflated entry stamped with the current time (DOS fields in local time plus
    // the extended-timestamp extra field). The writer keeps data until it is compressed
    // (by PackPending or Close), then only the compressed bytes.
    common::Status Add(std::string_view name, std::string data);
    // The same for bytes that the caller keeps alive until Close.
    common::Status AddView(std::string_view name, std::string_view data);
    // Compresses the deflated entries added since the last time, on several threads,
    // once their texts add up to a few megabytes, so that a package of very many
    // entries never holds all its texts at once. The archive's bytes are those Close
    // alone would give. The context is looked at before each entry is compressed.
    common::Status PackPending(const common::Context& ctx);
    // A raw copy of entry index of an open archive: the compressed bytes, method,
    // CRC-32, sizes, modification time and extra fields unchanged. noTime marks the
    // entry that carries no time (the stored first entry).
    common::Status AddRawCopy(struct zip* from, std::uint64_t index, bool noTime);

    // Writes the central directory and flushes; the archive is complete after it. The
    // context is looked at before each entry is compressed: once it is cancelled the
    // archive is discarded and the context's error returned.
    common::Status Close(const common::Context& ctx = {});
    // Closes the file (after Close).
    common::Status CloseFile();

    const std::string& Path() const { return path_; }

private:
    ZipWriter() = default;
    common::Status Stamp(std::int64_t index);
    // Adds data (kept alive by the caller until Close) as a stored entry; its index.
    common::Result<std::int64_t> AddStored(std::string_view name, std::string_view data);
    common::Error LibError() const;
    common::Status ClearFirstEntryTime();

    struct Sink;
    struct Packed;
    // The texts of the entries waiting to be compressed that PackPending lets add up.
    static constexpr std::size_t kPackBatch = 4 << 20;
    common::Status AddPacked(std::string_view name, std::unique_ptr<Packed> packed);
    common::Status PackEntries(const common::Context& ctx);
    std::string path_;
    int fd_ = -1;
    struct zip* za_ = nullptr;
    std::unique_ptr<Sink> sink_;
    std::deque<std::string> keep_;  // entry data owned until Close
    // Deflated entries: compressed in batches, on several threads, by PackPending and
    // as Close begins.
    std::vector<std::unique_ptr<Packed>> packed_;
    std::size_t first_unpacked_ = 0;  // packed_ before it are compressed
    std::size_t pending_ = 0;         // bytes of the entries from first_unpacked_ on
    bool firstNoTime_ = false;
};

// The container document's entry name and the folder of every other file.
inline constexpr std::string_view kContainerEntry = "META-INF/container.xml";
inline constexpr std::string_view kContentFolder = "OEBPS";

// Entry 1: "mimetype", the 20 bytes "application/epub+zip", stored, without a time.
common::Status WriteMimetype(ZipWriter& zw);
// Entry 2: the container document naming "OEBPS/content.opf".
common::Status WriteContainer(ZipWriter& zw);
// Serialises a document in one piece (declaration, DOCTYPE, no indentation, the
// package escaping) and writes it as a deflated entry. The name is used as given.
common::Status WriteXMLToZip(ZipWriter& zw, std::string_view name, const xml::Document& doc);
// A deflated entry with the current time; writer errors come back unwrapped.
common::Status WriteDataToZip(ZipWriter& zw, std::string_view name, std::string data);
// "OEBPS/" + file, the path cleaned like a URL path.
std::string ContentEntryName(std::string_view file);

// Copies src to dst (created or truncated, mode 0666 before the umask) byte for byte.
common::Status CopyFile(const std::string& src, const std::string& dst);
// Re-packs the archive from into to (created or truncated) entry by entry with raw
// copies, so every local header carries its CRC-32 and sizes.
common::Status CopyZipWithoutDataDescriptors(const std::string& from, const std::string& to);

// None without err; else the error "<context>: <err>" (context formatted from f and
// args) wrapping err.
template <typename... Args>
std::optional<common::Error> CloseWithContext(const std::optional<common::Error>& err, fmt::format_string<Args...> f,
                                              Args&&... args) {
    if (!err) return std::nullopt;
    return common::Wrapf(*err, f, std::forward<Args>(args)...);
}

}  // namespace zevo::convert::epub
