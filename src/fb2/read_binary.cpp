// Binaries: base64 content with a size cap checked before decoding, and the
// decoded prefix of a payload that breaks off part-way.
#include "common/base64.h"
#include "common/quote.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "fb2/read.h"
#include "fb2/read_internal.h"

namespace zevo::fb2::detail {

using common::Error;
using common::Fail;

std::string NormalizeBase64(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // Runs of printable ASCII (the whole alphabet) are copied at once.
        std::size_t j = i;
        while (j < n && static_cast<unsigned char>(s[j]) > ' ' && static_cast<unsigned char>(s[j]) < 0x80) ++j;
        out.append(s.substr(i, j - i));
        if (j >= n) break;
        unsigned char c = static_cast<unsigned char>(s[j]);
        if (c < 0x80) {
            // Space and the controls: tab, line feed, vertical tab, form feed and carriage
            // return are white space, other controls are kept.
            if (c != ' ' && (c < '\t' || c > '\r')) out.push_back(static_cast<char>(c));
            i = j + 1;
            continue;
        }
        std::size_t size = 0;
        char32_t r = common::utf8::Decode(s, j, size);
        if (r == common::utf8::kRuneError && size == 1) out.push_back(static_cast<char>(c));
        else if (!common::IsSpace(r)) out.append(s.substr(j, size));
        i = j + size;
    }
    return out;
}

Result<BinaryObject> ParseBinary(const xml::Element& e, const log::Logger& log) {
    BinaryObject b;
    b.ID = std::string(PlainAttr(e, "id"));
    b.ContentType = std::string(PlainAttr(e, "content-type"));
    std::string scratch;
    std::string_view text = ElementText(e, scratch);
    std::int64_t estimate = EstimateDecodedSize(text.size());
    if (estimate > kMaxBinaryDecodedSize)
        return common::Failf(
            "binary {}: base64 payload ({} bytes estimated decoded) exceeds maximum allowed size ({} bytes)",
            common::Quote(b.ID), estimate, kMaxBinaryDecodedSize);
    std::string clean = NormalizeBase64(text);
    scratch = {};
    auto st = common::base64::DecodeAppend(clean, b.Data);
    if (!st.ok()) {
        Error err = common::base64::IllegalDataError(*st.error_offset);
        if (b.Data.empty()) return common::Fail(common::Wrapf(err, "decode binary {}", common::Quote(b.ID)));
        log.Warn("Unable to fully decode binary",
                 {log::String("id", b.ID), log::String("contentType", b.ContentType), log::Err(err)});
    }
    return b;
}

}  // namespace zevo::fb2::detail
