// The extension table: one row per MIME type with its extensions in ascending order.
// A row's type is what each of its extensions maps to, unless an earlier row already
// claims the extension (".ico" and ".xml" each have a second, reverse-only type).
#include <algorithm>
#include <array>

#include "utils/mime/mime.h"

namespace zevo::utils::mime {
namespace {

// Maps file extensions to MIME types and back through one constant table. TypeByExtension
// lower-cases the extension and returns the type of the first row that lists it; ExtensionsByType
// has ParseMediaType normalise the type and returns the extension list of the row whose bare type
// is equal. Both scan the rows linearly and hand out views of static data, so results need no
// freeing and stay valid for the whole run.
struct Row {
    std::string_view type;        // as TypeByExtension returns it
    std::string_view media_type;  // the bare type/subtype, for the reverse look-up
    std::span<const std::string_view> exts;
};

// N is written by hand for each list. Too small a number does not compile, but too large a one
// adds empty entries, and an empty extension would then match that row.
template <std::size_t N>
using Exts = std::array<std::string_view, N>;

constexpr Exts<1> kAvif{".avif"};
constexpr Exts<1> kBmp{".bmp"};
constexpr Exts<1> kGif{".gif"};
constexpr Exts<1> kIco{".ico"};
// ExtensionsByType returns a list as it stands, without sorting, so the ascending order has to be
// kept here.
constexpr Exts<3> kJpeg{".jpe", ".jpeg", ".jpg"};
constexpr Exts<1> kPng{".png"};
constexpr Exts<2> kSvg{".svg", ".svgz"};
constexpr Exts<2> kTiff{".tif", ".tiff"};
constexpr Exts<1> kWebp{".webp"};
constexpr Exts<1> kTtc{".ttc"};
constexpr Exts<1> kOtf{".otf"};
constexpr Exts<1> kTtf{".ttf"};
constexpr Exts<1> kWoff{".woff"};
constexpr Exts<1> kWoff2{".woff2"};
constexpr Exts<1> kEot{".eot"};
constexpr Exts<1> kCss{".css"};
constexpr Exts<2> kHtml{".htm", ".html"};
constexpr Exts<2> kJs{".js", ".mjs"};
constexpr Exts<1> kTxt{".txt"};
constexpr Exts<1> kXml{".xml"};
constexpr Exts<1> kXhtml{".xhtml"};
constexpr Exts<1> kEpub{".epub"};
constexpr Exts<1> kJson{".json"};
constexpr Exts<1> kPdf{".pdf"};
constexpr Exts<2> kPs{".eps", ".ps"};
constexpr Exts<1> kZip{".zip"};
constexpr Exts<1> kGz{".gz"};
constexpr Exts<1> kRar{".rar"};
constexpr Exts<1> kWasm{".wasm"};
constexpr Exts<1> kMp3{".mp3"};
constexpr Exts<2> kOgg{".oga", ".ogg"};
constexpr Exts<1> kWav{".wav"};
constexpr Exts<1> kMp4{".mp4"};
constexpr Exts<1> kWebm{".webm"};

// Row order decides only for lists used twice: kIco, kXml, kGz and kRar. ".gz" gives
// "application/gzip" because that row precedes "application/x-gzip", while both types lead back to
// ".gz". A new row needs lower-case extensions of at most 16 bytes and a lower-case media_type
// without parameters, or the look-ups will miss it.
constexpr Row kRows[] = {
    {"image/avif", "image/avif", kAvif},
    {"image/bmp", "image/bmp", kBmp},
    {"image/gif", "image/gif", kGif},
    {"image/x-icon", "image/x-icon", kIco},
    {"image/vnd.microsoft.icon", "image/vnd.microsoft.icon", kIco},
    {"image/jpeg", "image/jpeg", kJpeg},
    {"image/png", "image/png", kPng},
    {"image/svg+xml", "image/svg+xml", kSvg},
    {"image/tiff", "image/tiff", kTiff},
    {"image/webp", "image/webp", kWebp},
    {"font/collection", "font/collection", kTtc},
    {"font/otf", "font/otf", kOtf},
    {"font/ttf", "font/ttf", kTtf},
    {"font/woff", "font/woff", kWoff},
    {"font/woff2", "font/woff2", kWoff2},
    {"application/vnd.ms-fontobject", "application/vnd.ms-fontobject", kEot},
    {"text/css; charset=utf-8", "text/css", kCss},
    {"text/html; charset=utf-8", "text/html", kHtml},
    {"text/javascript; charset=utf-8", "text/javascript", kJs},
    {"text/plain; charset=utf-8", "text/plain", kTxt},
    {"text/xml; charset=utf-8", "text/xml", kXml},
    {"application/xml", "application/xml", kXml},
    {"application/xhtml+xml", "application/xhtml+xml", kXhtml},
    {"application/epub+zip", "application/epub+zip", kEpub},
    {"application/json", "application/json", kJson},
    {"application/pdf", "application/pdf", kPdf},
    {"application/postscript", "application/postscript", kPs},
    {"application/zip", "application/zip", kZip},
    {"application/gzip", "application/gzip", kGz},
    {"application/x-gzip", "application/x-gzip", kGz},
    {"application/vnd.rar", "application/vnd.rar", kRar},
    {"application/x-rar-compressed", "application/x-rar-compressed", kRar},
    {"application/wasm", "application/wasm", kWasm},
    {"audio/mpeg", "audio/mpeg", kMp3},
    {"audio/ogg", "audio/ogg", kOgg},
    {"audio/wav", "audio/wav", kWav},
    {"video/mp4", "video/mp4", kMp4},
    {"video/webm", "video/webm", kWebm},
};

}  // namespace

std::string_view TypeByExtension(std::string_view ext) {
    // Every extension in the table is short; a longer one cannot match.
    std::array<char, 16> lower{};
    // This check also protects the copy loop below, which writes into the fixed buffer without
    // testing its bounds.
    if (ext.size() > lower.size()) return {};
    for (std::size_t i = 0; i < ext.size(); ++i) {
        char c = ext[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // The buffer is not zero-terminated when all 16 bytes are used, so the key takes its length
    // from ext.
    const std::string_view key(lower.data(), ext.size());
    for (const Row& row : kRows) {
        if (std::find(row.exts.begin(), row.exts.end(), key) != row.exts.end()) return row.type;
    }
    return {};
}

// "Text/HTML; charset=x" is parsed to the type "text/html", which yields ".htm" and ".html".
common::Result<std::span<const std::string_view>> ExtensionsByType(std::string_view type) {
    auto mt = ParseMediaType(type);
    if (!mt) return common::Fail(mt.error());
    for (const Row& row : kRows) {
        if (row.media_type == mt->type) return row.exts;
    }
    // An unknown type is a success with an empty list, which lets callers tell it from text that
    // failed to parse.
    return std::span<const std::string_view>{};
}

}  // namespace zevo::utils::mime
