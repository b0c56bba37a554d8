// The PDF page-frame setting: "0", or a thickness in pt or px.
#include <charconv>
#include <cmath>

#include "common/quote.h"
#include "common/strings.h"
#include "config/model.h"

namespace zevo::config {

namespace {

// A whole-text floating-point number with an optional sign.
std::optional<double> ReadNumber(std::string_view s) {
    // std::from_chars does not accept a leading plus, so it is dropped first. "+-5" therefore
    // reads as -5, which the caller refuses as negative.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // Parsing must use up the whole text: "2 pt" leaves "2 " after the unit is cut, and the
    // trailing space makes it fail.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

common::Result<double> PDFConfig::PageFramePoints(const ScreenConfig& screen) const {
    const std::string_view v = common::TrimSpace(PageFrame);
    // A bare zero is the one number allowed without a unit.
    if (PageFrame.empty() || v == "0") return 0.0;
    std::string_view unit;
    if (v.ends_with("pt")) unit = "pt";
    else if (v.ends_with("px")) unit = "px";
    else
        return common::Failf("document.pdf.page_frame: expected 0 or a nonnegative thickness in pt or px, got {}",
                             common::Quote(PageFrame));
    auto number = ReadNumber(v.substr(0, v.size() - unit.size()));
    // std::from_chars also reads "inf" and "nan", which a sign test alone would let through.
    if (!number || std::isinf(*number) || std::isnan(*number) || *number < 0)
        return common::Failf("document.pdf.page_frame: invalid thickness {}", common::Quote(PageFrame));
    // Returning here lets "0pt" or "0px" work without valid screen settings.
    if (*number == 0) return 0.0;
    if (screen.DPI <= 0 || screen.Width <= 0 || screen.Height <= 0)
        return common::Failf("document.pdf.page_frame: positive screen dimensions and DPI are required");
    const double dpi = static_cast<double>(screen.DPI);
    // A point is 1/72 inch, so 10px at 300 DPI gives 72 / 300 * 10 = 2.4 points.
    const double points = unit == "px" ? 72.0 / dpi * *number : *number;
    // For a 600 by 800 screen at 300 DPI the shorter side is 144 points, so "144pt" is refused and
    // "143pt" passes.
    const double shorter = static_cast<double>(std::min(screen.Width, screen.Height)) * 72.0 / dpi;
    if (points >= shorter)
        return common::Failf("document.pdf.page_frame: thickness {} must be smaller than both page dimensions",
                             common::Quote(PageFrame));
    return points;
}

}  // namespace zevo::config
