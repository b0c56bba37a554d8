// Big-endian reading and writing of sfnt (TrueType and OpenType) data. Readers take
// offsets the caller has checked against the data's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zevo::convert::pdf::fonts::sfnt {

inline std::uint16_t U16(std::string_view d, std::size_t off) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(d[off]) << 8 | static_cast<unsigned char>(d[off + 1]));
}
inline std::int16_t I16(std::string_view d, std::size_t off) { return static_cast<std::int16_t>(U16(d, off)); }
inline std::uint32_t U32(std::string_view d, std::size_t off) {
    return std::uint32_t(U16(d, off)) << 16 | U16(d, off + 2);
}

inline void AppendU16(std::string& out, std::uint32_t v) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
inline void AppendU32(std::string& out, std::uint32_t v) {
    AppendU16(out, v >> 16);
    AppendU16(out, v & 0xFFFF);
}
inline void PutU16(std::string& out, std::size_t off, std::uint32_t v) {
    out[off] = static_cast<char>((v >> 8) & 0xFF);
    out[off + 1] = static_cast<char>(v & 0xFF);
}
inline void PutU32(std::string& out, std::size_t off, std::uint32_t v) {
    PutU16(out, off, v >> 16);
    PutU16(out, off + 2, v & 0xFFFF);
}

// The sfnt header and one table-directory record.
inline constexpr std::size_t kOffsetTableSize = 12;
inline constexpr std::size_t kTableRecordSize = 16;

}  // namespace zevo::convert::pdf::fonts::sfnt
