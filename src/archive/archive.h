// Reading ZIP archives (over libzip): the entries in the order of the central
// directory with their names as stored, the judgement whether a name is UTF-8,
// streamed entry data with a size limit, and the walk that refuses archives whose
// entry names could point outside the place they are extracted to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/codepage.h"
#include "common/error.h"

struct zip;
struct zip_file;

namespace zevo::archive {

struct Entry {
    std::uint64_t index = 0;         // position in the central directory
    std::string name;                // the name exactly as stored
    bool utf8_flag = false;          // the archive marks the name as UTF-8
    bool non_utf8 = false;           // invalid UTF-8, or non-ASCII text without the UTF-8 mark
    bool is_dir = false;             // a folder entry (name ends with "/")
    std::uint64_t size = 0;          // declared uncompressed size
    std::uint64_t compressed_size = 0;

    // Set when the archive was opened with a code page and the name is not UTF-8:
    // the decoded name, or the reason decoding failed (decoded_name then empty).
    bool decoded = false;
    std::string decoded_name;
    common::Error decode_error;
    bool decode_failed = false;

    // The name to present: the decoded one when decoding succeeded, else the stored one.
    const std::string& DisplayName() const { return decoded ? decoded_name : name; }
};

// The data of one entry, inflated as it is read. Data beyond the entry's declared
// size, or beyond the limit it was opened with, is an error. Valid while its
// Archive lives.
class EntryStream {
public:
    EntryStream(EntryStream&&) noexcept;
    EntryStream& operator=(EntryStream&&) noexcept;
    ~EntryStream();

    // Reads up to buf.size() bytes; 0 at the end of the data.
    common::Result<std::size_t> Read(std::span<char> buf);
    // Closes the stream; a failure here means the data did not check out (CRC).
    common::Status Close();
    std::uint64_t DeclaredSize() const { return declared_; }

private:
    friend class Archive;
    EntryStream(zip_file* f, std::string name, std::uint64_t declared, std::uint64_t limit)
        : file_(f), name_(std::move(name)), declared_(declared), limit_(limit) {}
    zip_file* file_ = nullptr;
    std::string name_;
    std::uint64_t declared_ = 0;
    std::uint64_t limit_ = 0;
    std::uint64_t total_ = 0;
};

class Archive;
// Called for each selected entry; an error stops the walk and is returned by it.
using VisitFn = std::function<common::Status(Archive& archive, const Entry& entry)>;

class Archive {
public:
    // Opens the archive and reads its directory. With a code page, names judged not
    // UTF-8 are decoded from it (see Entry).
    static common::Result<Archive> Open(std::string path, const CodePage* code_page = nullptr);

    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    ~Archive();

    const std::string& Path() const { return path_; }
    const std::vector<Entry>& Entries() const { return entries_; }

    // The error for the first entry, in directory order, whose stored or decoded name
    // is absolute or climbs with "..": "zip entry %q: unsafe path (absolute or
    // contains path traversal)".
    common::Status CheckSafe() const;

    // Refuses an archive with an unsafe name before visiting anything (CheckSafe),
    // then visits, in directory order, every entry that is not a folder and whose
    // stored name begins with prefix (plain bytes: "books" also selects
    // "books2/a.fb2").
    common::Status Walk(std::string_view prefix, const VisitFn& visit);

    // Opens an entry for streaming. An entry whose declared size exceeds max_size is
    // refused, and reading more than max_size bytes from it fails.
    common::Result<EntryStream> OpenEntry(const Entry& entry, std::uint64_t max_size) const;

private:
    Archive() = default;
    struct Closer {
        void operator()(zip* z) const;
    };
    std::string path_;
    std::unique_ptr<zip, Closer> zip_;
    std::vector<Entry> entries_;
};

// Opens the archive at path, walks it (Archive::Walk) and closes it.
common::Status Walk(const std::string& path, std::string_view prefix, const CodePage* code_page,
                    const VisitFn& visit);

// False when the name begins with "/" or "\", or has an element ".." between slashes.
bool IsSafePath(std::string_view name);

}  // namespace zevo::archive
