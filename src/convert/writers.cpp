/*
 * Fits the format generators to the single Writer signature and keeps them in a table indexed by
 * output format. BuiltinWriters goes through the formats, picks a writer from each format's traits
 * and stores it with Set; Find later hands out a pointer to the stored entry. The text entries
 * made by one call also share one registry of image folder claims, which their closures keep
 * alive.
 */
#include "convert/writers.h"

#include <memory>

#include "common/formats.h"
#include "convert/epub/generate.h"
#include "convert/kfx/generate.h"
#include "convert/pdf/generate.h"
#include "convert/text/companions.h"
#include "convert/text/generate.h"

namespace zevo::convert {

// The check keeps a bad enum value from indexing past the array. Setting a format again replaces
// its writer.
void WriterTable::Set(common::OutputFmt format, Writer w) {
    if (!common::IsValid(format)) return;
    writers_[static_cast<std::size_t>(format)] = std::move(w);
}

const Writer* WriterTable::Find(common::OutputFmt format) const {
    if (!common::IsValid(format)) return nullptr;
    const Writer& w = writers_[static_cast<std::size_t>(format)];
    // A slot that was never set holds an empty generate function, which tests false, so it is
    // reported as nullptr. The pointer leads into the table and must not outlive it.
    return w.generate ? &w : nullptr;
}

namespace {

// The KFX writer publishes one file and takes no overwrite switch.
Writer KFXWriter() {
    // The closure drops the overwrite argument. Both companion hooks stay empty, and calling an
    // empty std::function throws, so a caller has to test them first.
    return Writer{[](const common::Context& ctx, const content::Content& c, const std::string& temp_path,
                     const std::string& final_path, const config::DocumentConfig& cfg, bool,
                     const utils::log::Logger& log) { return kfx::Generate(ctx, c, temp_path, final_path, cfg, log); },
                  nullptr, nullptr};
}

// The PDF writer publishes one file and takes no overwrite switch.
Writer PDFWriter() {
    return Writer{[](const common::Context& ctx, const content::Content& c, const std::string& temp_path,
                     const std::string& final_path, const config::DocumentConfig& cfg, bool,
                     const utils::log::Logger& log) { return pdf::Generate(ctx, c, temp_path, final_path, cfg, log); },
                  nullptr, nullptr};
}

// The text writer; its Markdown books claim their image folders in the table's
// registry.
Writer TextWriter(const std::shared_ptr<text::ImageFolderClaims>& claims) {
    // Capturing the shared_ptr by value keeps the registry alive for as long as any copy of this
    // closure, so the raw pointer passed to Generate stays valid during the call.
    return Writer{[claims](const common::Context& ctx, const content::Content& c, const std::string& temp_path,
                           const std::string& final_path, const config::DocumentConfig& cfg, bool overwrite,
                           const utils::log::Logger& log) {
                      return text::Generate(ctx, c, temp_path, final_path, cfg, overwrite, log, claims.get());
                  },
                  text::PublishCompanions, text::DiscardCompanions};
}

}  // namespace

WriterTable BuiltinWriters() {
    WriterTable t;
    const auto claims = std::make_shared<text::ImageFolderClaims>();
    for (std::size_t i = 0; i < common::EnumSpec<common::OutputFmt>::kNames.size(); ++i) {
        const auto f = static_cast<common::OutputFmt>(i);
        switch (common::Traits(f).Writer) {
            case common::FormatWriter::EPUB: t.Set(f, Writer{epub::Generate, nullptr, nullptr}); break;
            case common::FormatWriter::Text: t.Set(f, TextWriter(claims)); break;
            case common::FormatWriter::KFX: t.Set(f, KFXWriter()); break;
            case common::FormatWriter::PDF: t.Set(f, PDFWriter()); break;
        }
    }
    return t;
}

}  // namespace zevo::convert
