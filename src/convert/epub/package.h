// The archive layer of the EPUB writer: a ZIP writer that streams entries into a file
// it creates or truncates itself, the fixed first entries ("mimetype" and the
// container document), the serialisation of XML documents into entries, and the two
// ways of bringing the finished archive to the output path (a byte copy, or a re-pack
// entry by entry with raw copies of the compressed data).
//
// Every local header carries the CRC-32 and the sizes (no data descriptors), which is
// the form every reading program understands. Entries go to the file in the order
// they are added, a batch at a time, so the writer holds the texts of one batch and
// the tail of the central directory, never the archive: a central directory that
// grows large (a package of very many files) is kept in an unlinked temporary file
// beside the archive until it is copied behind the entries.
#pragma once

#include <cstdint>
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

// The bytes of a deflated entry made ahead of its place in the archive: its text is
// compressed into memory as it comes (through zlib, as a streamed entry is), so that a
// large document that is final while entries in front of it are not is held as its
// compressed bytes alone. ZipWriter::AddPacked writes it. Errors (no memory, an entry
// of 4 GiB or more) are kept: every later call returns the first.
class PackedText {
public:
    PackedText();
    ~PackedText();
    PackedText(PackedText&&) noexcept;
    PackedText& operator=(PackedText&&) noexcept;

    common::Status Write(std::string_view piece);
    // The text is complete; nothing more is written.
    common::Status Finish();
    // The text written so far, inflated again, for what wants to read it before the
    // entry is written (the text stays packed).
    common::Result<std::string> Unpacked() const;
    std::uint64_t RawSize() const;
    std::size_t PackedSize() const;

private:
    friend class ZipWriter;
    struct State;
    std::unique_ptr<State> st_;
};

class ZipWriter {
public:
    // The central directory is moved out of memory in pieces of this size.
    static constexpr std::size_t kSpoolCentralAbove = 512 << 10;

    // Creates or truncates path (mode 0666 before the umask) for reading and writing
    // and opens an archive writer on it. The error is the system's ("open PATH: ...").
    // Once the central directory held in memory reaches spoolCentralAbove bytes, it goes
    // to a temporary file in path's folder (it stays in memory when none can be made).
    static common::Result<std::unique_ptr<ZipWriter>> Create(const std::string& path,
                                                             std::size_t spoolCentralAbove = kSpoolCentralAbove);

    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    // Closes whatever is still open, ignoring errors: an unfinished archive still gets
    // its central directory.
    ~ZipWriter();

    // A stored entry without a modification time (DOS date and time 0, no timestamp
    // extra field). Only the first entry may be added this way.
    common::Status AddStoredNoTime(std::string_view name, std::string data);
    // A deflated entry stamped with the current time (DOS fields in local time plus
    // the extended-timestamp extra field). The writer keeps data until the entry is
    // compressed and written (by PackPending or Close).
    common::Status Add(std::string_view name, std::string data);
    // The same for bytes that the caller keeps alive until Close.
    common::Status AddView(std::string_view name, std::string_view data);
    // Compresses the deflated entries added since the last time, on several threads,
    // once their texts add up to a few megabytes, and writes them into the file, so
    // that a package of very many entries never holds all its texts at once. The
    // archive's bytes are those Close alone would give. The context is looked at
    // before each entry is compressed.
    common::Status PackPending(const common::Context& ctx);
    // A raw copy of entry index of an open archive, written at once: the compressed
    // bytes, method, CRC-32, sizes, modification time and extra fields unchanged.
    // noTime marks the entry that carries no time (the stored first entry).
    common::Status AddRawCopy(struct zip* from, std::uint64_t index, bool noTime);

    // A deflated entry whose text comes in pieces, compressed into the file as it comes
    // (through zlib, on the calling thread), for documents too large to hold whole with
    // their compressed bytes. BeginStream writes what is queued and the entry's local
    // header; WriteStream compresses a piece; EndStream completes the entry and puts its
    // CRC-32 and sizes into the local header written before. One at a time, and no
    // other entry while it is open; an entry of 4 GiB or more is refused.
    common::Status BeginStream(std::string_view name);
    common::Status WriteStream(std::string_view piece);
    common::Status EndStream();
    // A deflated entry whose bytes were made ahead (packed must be finished), written
    // at once behind what is queued and stamped with the current time.
    common::Status AddPacked(std::string_view name, PackedText packed);

    // Writes the entries still queued, the central directory (with the ZIP64 end
    // records when the entries or offsets need them) and flushes; the archive is
    // complete after it. The context is looked at before each entry is compressed:
    // once it is cancelled the archive is discarded (the file left empty) and the
    // context's error returned.
    common::Status Close(const common::Context& ctx = {});
    // Closes the file (after Close).
    common::Status CloseFile();

    const std::string& Path() const { return path_; }

private:
    ZipWriter() = default;

    struct Entry;
    struct Stream;
    // The texts of the entries waiting to be compressed that PackPending lets add up: a
    // megabyte keeps four threads busy on chapters of a few dozen kilobytes, and a book
    // of very many small chapters does not hold thousands of them at once.
    static constexpr std::size_t kPackBatch = 1 << 20;
    common::Status Queue(std::unique_ptr<Entry> e);
    // Compresses the queued entries on several threads and writes them in order.
    common::Status PackEntries(const common::Context& ctx);
    // The local header of e; the central-directory record is kept for Close.
    common::Status WriteHeader(const Entry& e, std::uint64_t compressed, std::uint64_t raw);
    // The central-directory record of e, whose local header is at at.
    common::Status AddCentralRecord(const Entry& e, std::uint64_t compressed, std::uint64_t raw, std::uint64_t at);
    common::Status Deflate(std::string_view piece, bool finish);
    common::Status Write(const void* p, std::size_t n);
    common::Status Flush();
    common::Status WriteCentralDirectory();
    // Moves the central directory held in memory to the spool file, opened on first use.
    common::Status SpoolCentral();
    void CloseSpool();
    common::Status Discard();

    std::string path_;
    int fd_ = -1;
    bool open_ = false;
    // Entries added and not yet written: deflated ones wait for their batch, and any
    // entry behind one of them waits with it, so the order in the file is the order
    // of the calls.
    std::vector<std::unique_ptr<Entry>> queue_;
    std::size_t pending_ = 0;     // bytes of the queued texts
    std::string out_;             // bytes not yet handed to the file
    std::uint64_t offset_ = 0;    // of the next byte written
    std::string central_;         // the central directory so far (behind what is spooled)
    std::size_t spoolAbove_ = kSpoolCentralAbove;
    int spool_ = -1;              // the unlinked file holding the central directory's head
    bool noSpool_ = false;        // no spool file could be made: all of it stays in memory
    std::uint64_t spooled_ = 0;   // bytes of the central directory in the spool file
    std::uint64_t entries_ = 0;
    std::unique_ptr<Stream> stream_;  // the entry being streamed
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
