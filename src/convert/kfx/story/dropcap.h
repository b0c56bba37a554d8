// Drop caps. A drop-cap paragraph carries the class "has-dropcap" (added by the book
// model's drop-cap pass) and a style holding dropcap_lines or dropcap_chars (set for
// that class by the style mapper). Its line count comes from the font size of the
// letter style "has-dropcap--dropcap", its first character gets the letter's glyph
// style, and when the paragraph has negative side margins it is wrapped in a
// "dropcap-margin-wrapper" block that takes those margins, the paragraph's own becoming
// 0 em.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "convert/kfx/model/value.h"
#include "convert/kfx/story/builder.h"
#include "convert/kfx/style/context.h"

namespace zevo::convert::kfx::story {

inline constexpr std::string_view kDropcapClass = "has-dropcap";
inline constexpr std::string_view kDropcapLetterStyle = "has-dropcap--dropcap";
inline constexpr std::string_view kDropcapWrapperStyle = "dropcap-margin-wrapper";

// The properties hold dropcap_lines or dropcap_chars.
bool hasDropcapProps(const model::StructValue& props);
// margin_left or margin_right is a measure below 0.
bool hasNegativeHorizontalMargin(const model::StructValue& props);
// A drop-cap style with a negative side margin: the paragraph needs the wrapper.
bool shouldWrapDropcapParagraphProps(const model::StructValue& props);
// For a drop-cap style, or inside the wrapper: negative side margins become 0 em.
void adjustDropcapParagraphMargins(model::StructValue& props, bool wrappedDropcap);
// The generated name of a paragraph's text style (text usage, marked used), its drop-cap
// margins adjusted; "" without a registry.
std::string resolveParagraphTextStyle(const style::StyleContext& ctx, std::string_view tag, std::string_view classes,
                                      bool wrappedDropcap);
// The wrapper's style: "dropcap-margin-wrapper" with, for each side, the first negative
// margin of the sources copied in (wrapper usage, marked used); "" without a registry.
std::string resolveDropcapMarginWrapperStyle(const style::StyleContext& ctx,
                                             const std::vector<const model::StructValue*>& horizontalSources);
// Gives the wrapper just closed (the builder's previous entry, when its style classes are exactly
// "dropcap-margin-wrapper") its resolved style in place of those classes.
void applyResolvedStyleToLastDropcapWrapper(StorylineBuilder* sb, const std::string& style);

}  // namespace zevo::convert::kfx::story
