// The writers the driver hands prepared books to, one per output format.
//
// Every writer is called the same way: the context, the prepared book (read only: a
// writer keeps what it advances in a content::WriterState of its own), the temporary
// output path (a file reserved beside the destination, which the writer opens with
// truncation and fills), the final path (for its log records and for companion files
// that must sit beside the published book), the document settings, the run's overwrite
// switch (for companion files that may replace existing ones) and the driver's
// "convert" logger: everything a writer reads comes through these arguments. No error
// means the complete book is in the temporary file. The driver reads nothing of the
// book after its writer, so a writer may call the book's OnBodiesRead once it is done
// with the bodies, binaries and id index, to have them let go; the PDF writer does.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/enums.h"
#include "common/error.h"
#include "config/model.h"
#include "content/content.h"
#include "utils/log/log.h"

namespace zevo::convert {

using GenerateFn = std::function<common::Status(const common::Context& ctx, const content::Content& c,
                                                const std::string& temp_path, const std::string& final_path,
                                                const config::DocumentConfig& cfg, bool overwrite,
                                                const utils::log::Logger& log)>;

// Companion files a writer stages beside the temporary output (the Markdown image
// folder): published right after the book, or discarded when the book fails.
using PublishCompanionsFn =
    std::function<common::Status(std::string_view temp_path, std::string_view final_path, bool overwrite)>;
using DiscardCompanionsFn = std::function<void(std::string_view temp_path)>;

struct Writer {
    GenerateFn generate;
    PublishCompanionsFn publish_companions;  // optional
    DiscardCompanionsFn discard_companions;  // optional
};

// The writer of each format; a format without one fails its books with
// "unsupported output format: <format>".
class WriterTable {
public:
    void Set(common::OutputFmt format, Writer w);
    // The writer of format, or nullptr.
    const Writer* Find(common::OutputFmt format) const;

private:
    static constexpr std::size_t kFormats = common::EnumSpec<common::OutputFmt>::kNames.size();
    std::array<Writer, kFormats> writers_{};
};

// The writers of this build, by the writer each format's row names: EPUB for epub2,
// epub3, kepub and kepub3, the text writer for txt and md, the KFX writer for kfx and
// azw8. PDF output is not built: those books fail with "PDF output is not supported by
// this build". A table serves one run: the Markdown books written through it claim
// their image folders in a registry of its own, so no two of them share one.
WriterTable BuiltinWriters();

}  // namespace zevo::convert
