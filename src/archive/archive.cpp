/*
 * Reads the whole directory of a ZIP archive into Entry records when it is opened, then inflates
 * single entries on demand. Open judges each stored name and, given a code page, decodes the ones
 * that are not UTF-8. Walk checks all names before the first visit, and a visitor calls OpenEntry
 * to get an EntryStream that counts what it yields. A stream works on the libzip handle its
 * Archive owns, so it must be finished with before that Archive goes away.
 */
#include "archive/archive.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <zip.h>

#include "common/quote.h"
#include "common/utf8.h"

namespace zevo::archive {
namespace {

std::string LowerFirst(std::string s) {
    if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

// The message belongs to err, so it is copied into a string before zip_error_fini releases it.
std::string ZipErrorText(int code) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string text = LowerFirst(zip_error_strerror(&err));
    zip_error_fini(&err);
    return text;
}

bool HasNonASCII(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return true;
    return false;
}

common::Error UnsafePath(std::string_view name) {
    return common::Errorf("zip entry {}: unsafe path (absolute or contains path traversal)", common::Quote(name));
}

}  // namespace

// Compares whole elements between slashes, so "a/../b" is refused while "a/..b" passes. An empty
// name passes too.
bool IsSafePath(std::string_view name) {
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        if (name.substr(start, slash - start) == "..") return false;
        // For the last element slash equals the size, so start ends up one past it and the loop
        // stops.
        start = slash + 1;
    }
    return true;
}

// ---- EntryStream ----

EntryStream::EntryStream(EntryStream&& o) noexcept
    : file_(std::exchange(o.file_, nullptr)),
      name_(std::move(o.name_)),
      declared_(o.declared_),
      limit_(o.limit_),
      total_(o.total_) {}

// The handle held so far is closed first, or it would leak; the self-assignment guard keeps that
// from closing the very handle being moved. The result of that close is dropped, so call Close
// beforehand when the CRC verdict matters.
EntryStream& EntryStream::operator=(EntryStream&& o) noexcept {
    if (this != &o) {
        if (file_) zip_fclose(file_);
        file_ = std::exchange(o.file_, nullptr);
        name_ = std::move(o.name_);
        declared_ = o.declared_;
        limit_ = o.limit_;
        total_ = o.total_;
    }
    return *this;
}

EntryStream::~EntryStream() {
    if (file_) zip_fclose(file_);
}

common::Result<std::size_t> EntryStream::Read(std::span<char> buf) {
    if (!file_) return common::Failf("read zip entry {}: stream is closed", common::Quote(name_));
    // An empty buffer also gives 0, which a caller must not take for the end of the data.
    if (buf.empty()) return std::size_t{0};
    zip_int64_t n = zip_fread(file_, buf.data(), buf.size());
    if (n < 0) {
        std::string cause = LowerFirst(zip_error_strerror(zip_file_get_error(file_)));
        return common::Failf("read zip entry {}: {}", common::Quote(name_), cause);
    }
    // The total runs over all reads: with 10 bytes declared, a read of 8 passes and a following
    // read of 4 makes 12 and fails. The bytes of the failing read are already in buf, but their
    // count is not returned.
    total_ += static_cast<std::uint64_t>(n);
    // libzip inflates whatever the data holds; an entry that yields more than its
    // directory declared is malformed (and would defeat the size limit).
    if (total_ > declared_)
        return common::Failf("zip entry {}: data exceeds its declared size of {} bytes", common::Quote(name_),
                             declared_);
    if (total_ > limit_)
        return common::Failf("zip entry {}: uncompressed data exceeds the limit of {} bytes", common::Quote(name_),
                             limit_);
    return static_cast<std::size_t>(n);
}

common::Status EntryStream::Close() {
    if (!file_) return common::Ok();
    // The handle is cleared even when closing fails, so the destructor does not close it again, a
    // second Close returns Ok and a later Read reports a closed stream.
    int rc = zip_fclose(std::exchange(file_, nullptr));
    if (rc != 0) return common::Failf("close zip entry {}: {}", common::Quote(name_), ZipErrorText(rc));
    return common::Ok();
}

// ---- Archive ----

void Archive::Closer::operator()(zip* z) const { zip_discard(z); }

Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

common::Result<Archive> Archive::Open(std::string path, const CodePage* code_page) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return common::Fail(common::ErrnoError("open", path, errno));
    int code = 0;
    zip_t* z = zip_fdopen(fd, 0, &code);
    // libzip takes over the descriptor only on success; after a failure it is still ours to close.
    if (z == nullptr) {
        ::close(fd);
        return common::Failf("open {}: {}", path, ZipErrorText(code));
    }
    Archive a;
    a.path_ = std::move(path);
    // Ownership passes to the Archive before the directory is read, so each early return below
    // discards the handle.
    a.zip_.reset(z);

    zip_int64_t count = zip_get_num_entries(z, 0);
    if (count < 0) count = 0;
    a.entries_.reserve(static_cast<std::size_t>(count));
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z, i, ZIP_FL_ENC_RAW, &st) != 0)
            return common::Failf("open {}: entry {}: {}", a.path_, i, LowerFirst(zip_error_strerror(zip_get_error(z))));
        const char* raw = zip_get_name(z, i, ZIP_FL_ENC_RAW);
        if (raw == nullptr)
            return common::Failf("open {}: entry {}: {}", a.path_, i, LowerFirst(zip_error_strerror(zip_get_error(z))));
        Entry e;
        e.index = i;
        e.name = raw;
        // An entry without a known size is taken as declaring 0 bytes, so its stream fails as soon
        // as it yields data.
        e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        e.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        e.is_dir = !e.name.empty() && e.name.back() == '/';
        // libzip hands out a strictly read name unchanged only for ASCII names and
        // names the archive marks as UTF-8; anything else it converts from CP437,
        // which changes every non-ASCII byte. That tells us the mark.
        if (HasNonASCII(e.name)) {
            const char* strict = zip_get_name(z, i, ZIP_FL_ENC_STRICT);
            e.utf8_flag = strict != nullptr && e.name == strict;
            // The mark alone is not enough: a name marked as UTF-8 whose bytes are invalid still
            // counts as non_utf8. ASCII names skip this block and keep both flags false.
            e.non_utf8 = !e.utf8_flag || !common::utf8::Valid(e.name);
        }
        if (code_page != nullptr && e.non_utf8) {
            auto decoded = code_page->Decode(e.name);
            if (decoded) {
                e.decoded = true;
                e.decoded_name = std::move(*decoded);
            } else {
                // A name that cannot be decoded does not fail the opening; the reason is kept with
                // the entry, and DisplayName falls back to the stored name.
                e.decode_failed = true;
                e.decode_error = decoded.error();
            }
        }
        a.entries_.push_back(std::move(e));
    }
    return a;
}

common::Status Archive::CheckSafe() const {
    for (const Entry& e : entries_) {
        if (!IsSafePath(e.name)) return common::Fail(UnsafePath(e.name));
        // The decoded name is the one DisplayName presents, so it has to pass in its own right.
        if (e.decoded && !IsSafePath(e.decoded_name)) return common::Fail(UnsafePath(e.decoded_name));
    }
    return common::Ok();
}

common::Status Archive::Walk(std::string_view prefix, const VisitFn& visit) {
    // The check covers the whole archive, so an unsafe name on a folder or outside the prefix also
    // stops the walk.
    if (auto safe = CheckSafe(); !safe) return safe;
    for (const Entry& e : entries_) {
        if (e.is_dir || !std::string_view(e.name).starts_with(prefix)) continue;
        if (auto st = visit(*this, e); !st) return st;
    }
    return common::Ok();
}

common::Result<EntryStream> Archive::OpenEntry(const Entry& entry, std::uint64_t max_size) const {
    if (entry.size > max_size)
        return common::Failf("zip entry {}: uncompressed size {} exceeds the limit of {} bytes",
                             common::Quote(entry.name), entry.size, max_size);
    // Opening by index rather than by name reaches the right data when two entries share a name.
    zip_file_t* f = zip_fopen_index(zip_.get(), entry.index, 0);
    if (f == nullptr)
        return common::Failf("open zip entry {}: {}", common::Quote(entry.name),
                             LowerFirst(zip_error_strerror(zip_get_error(zip_.get()))));
    return EntryStream(f, entry.name, entry.size, max_size);
}

// The archive is closed on return, so a visitor must not keep the Archive, an Entry reference or a
// stream beyond the call.
common::Status Walk(const std::string& path, std::string_view prefix, const CodePage* code_page,
                    const VisitFn& visit) {
    auto a = Archive::Open(path, code_page);
    if (!a) return common::Fail(a.error());
    return a->Walk(prefix, visit);
}

}  // namespace zevo::archive
