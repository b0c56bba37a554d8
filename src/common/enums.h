// The enumerations the whole system shares. Seven are integer types whose numbers are
// part of the contract (configuration rules and writers compare them); VignettePos is
// a text type whose values are its names.
#pragma once

#include <array>
#include <compare>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/error.h"

namespace zevo::common {

enum OutputFmt : std::int64_t {
    OutputFmtEpub2 = 0,
    OutputFmtEpub3 = 1,
    OutputFmtKepub = 2,
    OutputFmtKepub3 = 3,
    OutputFmtKfx = 4,
    OutputFmtAzw8 = 5,
    OutputFmtPdf = 6,
    OutputFmtTxt = 7,
    OutputFmtMd = 8,
};

enum FootnotesMode : std::int64_t {
    FootnotesModeDefault = 0,
    FootnotesModeFloat = 1,
    FootnotesModeFloatRenumbered = 2,
};

enum ImageResizeMode : std::int64_t {
    ImageResizeModeNone = 0,
    ImageResizeModeKeepAR = 1,
    ImageResizeModeStretch = 2,
    ImageResizeModeFit = 3,
};

enum MarkdownImageMode : std::int64_t {
    MarkdownImageModePlaceholder = 0,
    MarkdownImageModeExternal = 1,
    MarkdownImageModeEmbedded = 2,
};

enum RasterFormat : std::int64_t {
    RasterFormatAuto = 0,
    RasterFormatJpeg = 1,
};

enum TOCPagePlacement : std::int64_t {
    TOCPagePlacementNone = 0,
    TOCPagePlacementBefore = 1,
    TOCPagePlacementAfter = 2,
};

enum TOCType : std::int64_t {
    TOCTypeNormal = 0,
    TOCTypeOldKindle = 1,
    TOCTypeFlat = 2,
};

// Name lists, in number order, and the type names used in messages.
template <typename E>
struct EnumSpec;

#define ZEVO_ENUM_SPEC(Type, ...)                                                 \
    template <>                                                                   \
    struct EnumSpec<Type> {                                                       \
        static constexpr std::string_view kTypeName = #Type;                      \
        static constexpr auto kNames = std::to_array<std::string_view>({__VA_ARGS__}); \
    }

ZEVO_ENUM_SPEC(OutputFmt, "epub2", "epub3", "kepub", "kepub3", "kfx", "azw8", "pdf", "txt", "md");
ZEVO_ENUM_SPEC(FootnotesMode, "default", "float", "floatRenumbered");
ZEVO_ENUM_SPEC(ImageResizeMode, "none", "keepAR", "stretch", "fit");
ZEVO_ENUM_SPEC(MarkdownImageMode, "placeholder", "external", "embedded");
ZEVO_ENUM_SPEC(RasterFormat, "auto", "jpeg");
ZEVO_ENUM_SPEC(TOCPagePlacement, "none", "before", "after");
ZEVO_ENUM_SPEC(TOCType, "normal", "old_kindle", "flat");
#undef ZEVO_ENUM_SPEC

template <typename E>
concept IntEnum = std::is_enum_v<E> && requires {
    EnumSpec<E>::kTypeName;
    EnumSpec<E>::kNames;
};

namespace detail {
// Looks name up in E's value table (every name and every lower-cased name);
// returns -1 when absent.
std::int64_t LookupEnum(std::string_view type_name, const std::string_view* names, std::size_t count,
                        std::string_view text);
const Error& EnumError(std::string_view type_name, const std::string_view* names, std::size_t count);
}  // namespace detail

// The fixed error value of E ("not a valid OutputFmt, try [epub2, ...]").
template <IntEnum E>
const Error& ErrInvalid() {
    using S = EnumSpec<E>;
    return detail::EnumError(S::kTypeName, S::kNames.data(), S::kNames.size());
}

template <IntEnum E>
bool IsValid(E v) {
    auto n = static_cast<std::int64_t>(v);
    return n >= 0 && n < static_cast<std::int64_t>(EnumSpec<E>::kNames.size());
}

// The text name, or "Type(n)" for a value without one.
template <IntEnum E>
std::string String(E v) {
    if (IsValid(v)) return std::string(EnumSpec<E>::kNames[static_cast<std::size_t>(v)]);
    return std::string(EnumSpec<E>::kTypeName) + "(" + std::to_string(static_cast<std::int64_t>(v)) + ")";
}

// Exact name, then lower-cased name; else "<text> is not a valid E, try [...]".
template <IntEnum E>
Result<E> ParseEnum(std::string_view text) {
    using S = EnumSpec<E>;
    auto n = detail::LookupEnum(S::kTypeName, S::kNames.data(), S::kNames.size(), text);
    if (n < 0) return Fail(Error::WrapWith(ErrInvalid<E>(), fmt::format("{} is {}", text, ErrInvalid<E>().Message())));
    return static_cast<E>(n);
}

template <IntEnum E>
std::string MarshalText(E v) { return String(v); }

template <IntEnum E>
void AppendText(std::string& buf, E v) { buf += String(v); }

// Parses text into v; on error v is left as it was.
template <IntEnum E>
Status UnmarshalText(std::string_view text, E& v) {
    auto r = ParseEnum<E>(text);
    if (!r) return Fail(r.error());
    v = *r;
    return Ok();
}

inline Result<OutputFmt> ParseOutputFmt(std::string_view s) { return ParseEnum<OutputFmt>(s); }
inline Result<FootnotesMode> ParseFootnotesMode(std::string_view s) { return ParseEnum<FootnotesMode>(s); }
inline Result<ImageResizeMode> ParseImageResizeMode(std::string_view s) { return ParseEnum<ImageResizeMode>(s); }
inline Result<MarkdownImageMode> ParseMarkdownImageMode(std::string_view s) { return ParseEnum<MarkdownImageMode>(s); }
inline Result<RasterFormat> ParseRasterFormat(std::string_view s) { return ParseEnum<RasterFormat>(s); }
inline Result<TOCPagePlacement> ParseTOCPagePlacement(std::string_view s) { return ParseEnum<TOCPagePlacement>(s); }
inline Result<TOCType> ParseTOCType(std::string_view s) { return ParseEnum<TOCType>(s); }

inline const Error& ErrInvalidOutputFmt() { return ErrInvalid<OutputFmt>(); }
inline const Error& ErrInvalidFootnotesMode() { return ErrInvalid<FootnotesMode>(); }
inline const Error& ErrInvalidImageResizeMode() { return ErrInvalid<ImageResizeMode>(); }
inline const Error& ErrInvalidMarkdownImageMode() { return ErrInvalid<MarkdownImageMode>(); }
inline const Error& ErrInvalidRasterFormat() { return ErrInvalid<RasterFormat>(); }
inline const Error& ErrInvalidTOCPagePlacement() { return ErrInvalid<TOCPagePlacement>(); }
inline const Error& ErrInvalidTOCType() { return ErrInvalid<TOCType>(); }

// File extension of a format (".epub", ".kepub.epub", ...); a value outside the
// table is a program error and panics with "unsupported format requested".
std::string_view Ext(OutputFmt f);
inline bool IsFloat(FootnotesMode m) { return m == FootnotesModeFloat || m == FootnotesModeFloatRenumbered; }

// VignettePos: a text whose valid values are the eight names below.
class VignettePos {
public:
    VignettePos() = default;
    explicit VignettePos(std::string text) : text_(std::move(text)) {}
    const std::string& String() const { return text_; }
    bool IsValid() const;
    bool empty() const { return text_.empty(); }
    auto operator<=>(const VignettePos&) const = default;

private:
    std::string text_;
};

inline constexpr auto kVignettePosNames = std::to_array<std::string_view>(
    {"book-title-top", "book-title-bottom", "chapter-title-top", "chapter-title-bottom", "chapter-end",
     "section-title-top", "section-title-bottom", "section-end"});

inline VignettePos VignettePosBookTitleTop() { return VignettePos("book-title-top"); }
inline VignettePos VignettePosBookTitleBottom() { return VignettePos("book-title-bottom"); }
inline VignettePos VignettePosChapterTitleTop() { return VignettePos("chapter-title-top"); }
inline VignettePos VignettePosChapterTitleBottom() { return VignettePos("chapter-title-bottom"); }
inline VignettePos VignettePosChapterEnd() { return VignettePos("chapter-end"); }
inline VignettePos VignettePosSectionTitleTop() { return VignettePos("section-title-top"); }
inline VignettePos VignettePosSectionTitleBottom() { return VignettePos("section-title-bottom"); }
inline VignettePos VignettePosSectionEnd() { return VignettePos("section-end"); }

const Error& ErrInvalidVignettePos();
// Gives the canonical (lower-case) name.
Result<VignettePos> ParseVignettePos(std::string_view text);
inline std::string MarshalText(const VignettePos& v) { return v.String(); }
Status UnmarshalText(std::string_view text, VignettePos& v);

}  // namespace zevo::common

template <>
struct std::hash<zevo::common::VignettePos> {
    std::size_t operator()(const zevo::common::VignettePos& v) const noexcept {
        return std::hash<std::string>()(v.String());
    }
};
