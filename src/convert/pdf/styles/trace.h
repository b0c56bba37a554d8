// The style trace: every style decision as a numbered text entry, written to
// "book.pdf-style-trace.txt" in the book's work directory while a debug report is
// written. Every trace operation does nothing on an absent or disabled tracer.
//
// Until the trace is built in, the tracer records nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zevo::convert::pdf::styles {

class pdfStyleTracer {
public:
    bool enabled = false;  // made with a work directory
    std::string workDir;

    bool isEnabled() const { return enabled; }
};

// A tracer for workDir, enabled exactly when workDir is not empty.
std::shared_ptr<pdfStyleTracer> newPDFStyleTracer(std::string_view workDir);

}  // namespace zevo::convert::pdf::styles
