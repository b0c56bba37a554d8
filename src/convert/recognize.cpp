/*
 * Decides whether a file or archive entry is a book or a ZIP archive, testing the cheap name first
 * and opening only candidates. Book candidates from disk and from archives meet in ProbeBook,
 * which detects the encoding from the first four bytes, puts them back in front of the stream and
 * tests the decoded header. Failing to read is an error, while wrong content is an ordinary
 * negative answer with a reason.
 */
#include "convert/recognize.h"

#include <array>

#include "common/quote.h"
#include "common/strings.h"
#include "convert/paths.h"

namespace zevo::convert {

// The results view string literals, so they stay valid after head is gone. A bare root element is
// accepted first; only then is the declaration demanded.
std::string_view FB2HeaderProblem(std::string_view head) {
    constexpr std::string_view kRoot = "<FictionBook";
    if (head.starts_with(kRoot)) return {};
    if (!head.starts_with("<?xml")) return "no XML declaration or FictionBook element at the start";
    if (head.find(kRoot) == std::string_view::npos) return "no FictionBook element in its first 512 bytes";
    return {};
}

bool IsFB2Header(std::string_view head) { return FB2HeaderProblem(head).empty(); }

// The third and fourth bytes are checked independently, so 03 06 passes as well as the usual 03 04
// of a local file header.
bool IsZipSignature(std::span<const unsigned char, 4> b) {
    return b[0] == 'P' && b[1] == 'K' && (b[2] == 3 || b[2] == 5 || b[2] == 7) && (b[3] == 4 || b[3] == 6 || b[3] == 8);
}

common::Result<BookCheck> ProbeBook(Reader& src, std::string_view what) {
    std::array<unsigned char, 4> mark;
    auto got = ReadMarkBytes(src, mark);
    if (!got) return common::Fail(got.error());
    if (*got == 0) return common::Failf("read {}: file is empty", what);
    BookCheck check;
    check.encoding = DetectUTF(mark);
    // Only the *got bytes really read are replayed, so a stream of two bytes does not gain two
    // false ones. The replay is needed because src has already moved past them.
    ReplayReader replay(std::string_view(reinterpret_cast<const char*>(mark.data()), *got), src);
    DecodingReader decoded(replay, check.encoding);
    std::array<char, kHeaderProbe> head;
    // A short count is fine here: a book under 512 decoded bytes is judged on what it has.
    auto n = ReadFull(decoded, head);
    if (!n) return common::Fail(n.error());
    check.reason = FB2HeaderProblem(std::string_view(head.data(), *n));
    check.is_book = check.reason.empty();
    return check;
}

// Any other extension gives false before the file is touched, so a missing or unreadable file with
// such a name is no error.
common::Result<bool> IsArchiveFile(const std::string& path) {
    if (!common::EqualFoldAscii(Extension(path), ".zip")) return false;
    auto f = FileReader::Open(path);
    if (!f) return common::Fail(f.error());
    std::array<unsigned char, 4> head;
    auto got = ReadMarkBytes(*f, head);
    (void)f->Close();
    if (!got) return common::Fail(got.error());
    if (*got < head.size()) return false;
    return IsZipSignature(head);
}

// For other names the result has an empty reason, which tells them apart from an .fb2 file whose
// content was refused.
common::Result<BookCheck> IsBookFile(const std::string& path) {
    if (!common::EqualFoldAscii(Extension(path), ".fb2")) return BookCheck{};
    auto f = FileReader::Open(path);
    if (!f) return common::Fail(f.error());
    // The check is kept as a result while the file is closed, so a probe failure also reaches the
    // caller.
    auto check = ProbeBook(*f, path);
    (void)f->Close();
    return check;
}

common::Result<BookCheck> IsBookInArchive(const archive::Archive& archive, const archive::Entry& entry) {
    if (!common::EqualFoldAscii(Extension(entry.name), ".fb2")) return BookCheck{};
    // Only the first bytes are read, so the size limit of books does not apply here.
    auto stream = archive.OpenEntry(entry, UINT64_MAX);
    if (!stream) return common::Fail(stream.error());
    EntryReader reader(std::move(*stream));
    // The quoted entry name goes into the message for an empty entry, where a disk file would show
    // its path.
    auto check = ProbeBook(reader, "zip entry " + common::Quote(entry.name));
    (void)reader.Close();  // the entry was not read to its end; its checksum cannot be judged
    return check;
}

}  // namespace zevo::convert
