// The margin containers a storyline opens around its entries (sections, poems, stanzas,
// citations, epigraphs, footnotes, title blocks, annotations): their kinds and the flag
// bits that say how vertical margins may collapse through their edges.
#pragma once

#include <cstdint>
#include <string_view>

namespace zevo::convert::kfx::story {

enum ContainerKind : int {
    ContainerRoot = 0,
    ContainerSection = 1,
    ContainerPoem = 2,
    ContainerStanza = 3,
    ContainerCite = 4,
    ContainerEpigraph = 5,
    ContainerFootnote = 6,
    ContainerTitleBlock = 7,
    ContainerAnnotation = 8,
};

// "root", "section", ..., "annotation"; "unknown" for any other value.
std::string_view String(ContainerKind k);

using ContainerFlags = std::uint32_t;
inline constexpr ContainerFlags FlagTitleBlockMode = 1;
inline constexpr ContainerFlags FlagHasBorderTop = 2;
inline constexpr ContainerFlags FlagHasBorderBottom = 4;
inline constexpr ContainerFlags FlagHasPaddingTop = 8;
inline constexpr ContainerFlags FlagHasPaddingBottom = 16;
inline constexpr ContainerFlags FlagPreventCollapseTop = 32;
inline constexpr ContainerFlags FlagPreventCollapseBottom = 64;
inline constexpr ContainerFlags FlagStripMiddleMarginBottom = 128;
inline constexpr ContainerFlags FlagTransferMBToLastChild = 256;
inline constexpr ContainerFlags FlagForceTransferMBToLastChild = 512;

}  // namespace zevo::convert::kfx::story
