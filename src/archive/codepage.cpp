/*
 * Converts bytes in a named code page to UTF-8 through ICU, with UTF-16 as the step between.
 * Lookup resolves the name and proves that its converter opens; the CodePage it returns keeps
 * names only, and each Decode opens a converter of its own, so no conversion state carries over
 * between calls.
 */
#include "archive/codepage.h"

#include <memory>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

namespace zevo::archive {
namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

std::string_view DecodeFailure(UErrorCode code) {
    switch (code) {
        case U_ILLEGAL_CHAR_FOUND: return "invalid byte sequence";
        case U_INVALID_CHAR_FOUND: return "byte sequence without a Unicode mapping";
        case U_TRUNCATED_CHAR_FOUND: return "incomplete byte sequence at the end";
        default: return u_errorName(code);
    }
}

}  // namespace

// Has three outcomes: an error for a name ICU does not know, an empty optional for a known name
// whose converter does not open, and otherwise a CodePage.
common::Result<std::optional<CodePage>> CodePage::Lookup(std::string_view name) {
    const std::string key(name);
    UErrorCode status = U_ZERO_ERROR;
    const char* converter = key.empty() ? nullptr : ucnv_getCanonicalName(key.c_str(), "IANA", &status);
    if (U_FAILURE(status) || converter == nullptr || *converter == '\0')
        return common::Fail(common::Error("invalid encoding name"));
    status = U_ZERO_ERROR;
    const char* iana = ucnv_getStandardName(converter, "IANA", &status);
    std::string canonical = (U_SUCCESS(status) && iana != nullptr) ? iana : key;
    // ICU functions return at once when status already holds a failure, so it is cleared before
    // the next call.
    status = U_ZERO_ERROR;
    ConverterPtr probe(ucnv_open(converter, &status));
    if (U_FAILURE(status) || !probe) return std::optional<CodePage>{};
    return std::optional<CodePage>(CodePage(std::move(canonical), converter));
}

common::Result<std::string> CodePage::Decode(std::string_view bytes) const {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr cnv(ucnv_open(converter_.c_str(), &status));
    if (U_FAILURE(status)) return common::Failf("open decoder for {}: {}", iana_, u_errorName(status));
    // ICU substitutes a replacement character for bad bytes by default; stopping instead makes a
    // wrong code page show up as an error.
    ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return common::Failf("set up decoder for {}: {}", iana_, u_errorName(status));

    // A byte decodes to at most two UTF-16 units in every ICU table.
    std::vector<UChar> units(bytes.size() * 2 + 1);
    int32_t n = ucnv_toUChars(cnv.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        // On overflow n holds the full length needed, so the second pass has room for the text and
        // its terminator.
        units.resize(static_cast<std::size_t>(n) + 1);
        ucnv_reset(cnv.get());
        n = ucnv_toUChars(cnv.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                          static_cast<int32_t>(bytes.size()), &status);
    }
    if (U_FAILURE(status)) return common::Failf("decode from {}: {}", iana_, DecodeFailure(status));

    // One UTF-16 unit needs at most 3 UTF-8 bytes, and a surrogate pair needs 4 for its two units,
    // so 2 units reserve 6 bytes. The surplus is cut off below.
    std::string out(static_cast<std::size_t>(n) * 3, '\0');
    int32_t len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, units.data(), n, &status);
    if (U_FAILURE(status)) return common::Failf("decode from {}: {}", iana_, u_errorName(status));
    out.resize(static_cast<std::size_t>(len));
    return out;
}

}  // namespace zevo::archive
