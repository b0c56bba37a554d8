// Outside bytes through the platform helpers: content sniffing, media-type parsing,
// UUID parsing and decoding in any web encoding. Every decoder must give valid UTF-8;
// a parsed UUID must read back from its canonical text; a trimmed window must be a
// prefix of the window. The first byte picks the encoding.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/utf8.h"
#include "common/uuid.h"
#include "utils/charset/charset.h"
#include "utils/mime/mime.h"

using namespace zevo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    (void)utils::mime::Sniff(text);
    if (auto mt = utils::mime::ParseMediaType(text)) {
        if (mt->type.empty()) std::abort();
        (void)utils::mime::ExtensionsByType(text);
    }
    (void)utils::mime::TypeByExtension(text);

    if (auto u = common::UUID::Parse(text)) {
        auto back = common::UUID::Parse(u->String());
        if (!back || *back != *u) std::abort();
    }

    const std::string_view trimmed = utils::charset::TrimIncompleteUTF8(text);
    if (text.substr(0, trimmed.size()) != trimmed) std::abort();
    (void)utils::charset::ContainsNonASCII(text);

    constexpr int kEncodings = static_cast<int>(utils::charset::Encoding::XUserDefined) + 1;
    auto decoder = utils::charset::Decoder::For(static_cast<utils::charset::Encoding>(data[0] % kEncodings));
    if (!decoder) std::abort();
    auto out = decoder->Decode(text);
    if (!out || !common::utf8::Valid(*out)) std::abort();
    return 0;
}
