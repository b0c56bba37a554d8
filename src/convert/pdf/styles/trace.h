// The style trace: every style decision as a numbered text entry, written to
// "book.pdf-style-trace.txt" in the book's work directory while a debug report is
// written. Every trace operation does nothing on an absent or disabled tracer.
//
// Until the trace is built in, the tracer records nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert/pdf/model/blocks.h"
#include "convert/pdf/model/styles.h"
#include "css/model.h"

namespace zevo::convert::pdf::layout {
struct pdfDropcapLayout;
}

namespace zevo::convert::pdf::styles {

class pdfStyleTracer {
public:
    bool enabled = false;  // made with a work directory
    std::string workDir;

    bool isEnabled() const { return enabled; }

    // A built-in style as it stands before any CSS.
    void traceDefault(std::string_view, const model::pdfBlockResolvedStyle&) {}
    // A media block: its query, whether it held, and its rule count.
    void traceMedia(std::string_view, bool, std::int64_t) {}
    // A rule and the style names it writes.
    void traceRule(const css::Selector&, const css::Properties&, const std::vector<std::string>&) {}
    // A rule that writes no style.
    void traceIgnoredRule(const css::Selector&, const css::Properties&) {}
    // A named style before and after a rule.
    void traceStyleUpdate(std::string_view, const model::pdfBlockResolvedStyle&, const model::pdfBlockResolvedStyle&) {
    }
    // A drop-cap rule for a parent style: its font size as written, chars and lines.
    void traceDropcapPattern(std::string_view, std::string_view, const css::Value&, std::int64_t, std::int64_t) {}
    // A drop cap as layout built it for block blockIndex over the block's base style.
    void traceDropcapResolved(std::int64_t, const model::pdfTextBlock&, const layout::pdfDropcapLayout&,
                              const model::paragraphStyle&) {}
};

// A tracer for workDir, enabled exactly when workDir is not empty.
std::shared_ptr<pdfStyleTracer> newPDFStyleTracer(std::string_view workDir);

}  // namespace zevo::convert::pdf::styles
