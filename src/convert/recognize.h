// Recognising FB2 books and ZIP archives among files and archive entries: by the
// last extension (any letter case), then by content.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "common/error.h"
#include "convert/encoding.h"
#include "convert/reader.h"

namespace zevo::convert {

// How many decoded bytes the FB2 header test looks at.
inline constexpr std::size_t kHeaderProbe = 512;

// The decoded start of a book: begins with "<?xml" and holds "<FictionBook" within
// the bytes given (callers give at most kHeaderProbe), or begins with "<FictionBook"
// itself (the declaration is optional in XML). White space before either is refused.
bool IsFB2Header(std::string_view head);
// Why head is not the start of a book, or empty when it is.
std::string_view FB2HeaderProblem(std::string_view head);
// "PK" followed by 03, 05 or 07 and then 04, 06 or 08.
bool IsZipSignature(std::span<const unsigned char, 4> head);

struct BookCheck {
    bool is_book = false;
    SrcEncoding encoding = encUnknown;
    // For a file or entry whose name makes it a candidate but whose content is not a
    // book: why (FB2HeaderProblem). Empty for every other name.
    std::string reason;
};

// A book test on an open stream positioned at its start: reads the four bytes of a
// possible mark, then up to kHeaderProbe decoded bytes. A stream without any byte
// is an error.
common::Result<BookCheck> ProbeBook(Reader& src, std::string_view what);

// Only names ending with ".zip" are considered; a file shorter than four bytes is
// not an archive. Open and read failures are returned.
common::Result<bool> IsArchiveFile(const std::string& path);
// Only names ending with ".fb2" are considered (others are not books, no error).
common::Result<BookCheck> IsBookFile(const std::string& path);
// The same for an archive entry, judged by its stored name.
common::Result<BookCheck> IsBookInArchive(const archive::Archive& archive, const archive::Entry& entry);

}  // namespace zevo::convert
