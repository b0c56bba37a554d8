// MIME types: detection from content, the extension table, and media-type parsing.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace zevo::utils::mime {

// The MIME type of data by the WHATWG rules for identifying an unknown MIME type
// (scriptable content allowed), applied to at most the first 512 bytes in the order
// and with the results of Go's net/http DetectContentType: HTML tags and comments
// (after leading white space, letters in any case) give "text/html; charset=utf-8";
// "<?xml" "text/xml; charset=utf-8"; then PDF, PostScript, UTF-16 and UTF-8 byte-order
// marks, images (ICO/CUR, BMP, GIF, WebP, PNG, JPEG), audio and video, fonts
// (EOT, TTF, OTF, TTC, WOFF, WOFF2), archives (gzip, zip, rar) and WebAssembly;
// data without binary control bytes is "text/plain; charset=utf-8" (so is empty data);
// anything else "application/octet-stream". The result is a static text.
std::string_view Sniff(std::string_view data);

// The MIME type registered for a file extension given with its leading dot
// (".jpeg" -> "image/jpeg"), matched without regard to ASCII letter case; text types
// carry "; charset=utf-8" (".css" -> "text/css; charset=utf-8"). Empty when unknown.
std::string_view TypeByExtension(std::string_view ext);

// The extensions (with their dots) registered for a MIME type, in ascending byte order
// ("image/jpeg" -> ".jpe", ".jpeg", ".jpg"). The type is parsed first, so letter case and
// parameters do not matter; a type that does not parse is an error; an unknown type gives
// an empty list.
common::Result<std::span<const std::string_view>> ExtensionsByType(std::string_view type);

// A parsed media type: the type/subtype lower-cased and white space trimmed, and the
// parameters in order of appearance with lower-cased names and unquoted values.
struct MediaType {
    std::string type;
    std::vector<std::pair<std::string, std::string>> params;

    // The value of a parameter (name in lower case), or nullptr.
    const std::string* Param(std::string_view name) const;
};

// Parses "type/subtype; name=value; ..." (RFC 2045 tokens, quoted-string values).
// A lone token without a subtype is accepted as a type; a trailing ";" is ignored;
// a repeated parameter with a different value is an error.
common::Result<MediaType> ParseMediaType(std::string_view text);

}  // namespace zevo::utils::mime
