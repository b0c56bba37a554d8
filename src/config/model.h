// The configuration of one run: a tree of plain records with Config at the root. Each
// record's table (model.cpp) lists its fields in declaration order with their YAML keys
// and rules; reading, writing, sanitising and validating all go by these tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/enums.h"
#include "common/error.h"
#include "setloom/record.h"
#include "utils/log/assemble.h"
#include "utils/log/log.h"

namespace zevo::config {

// A text that the configuration dump always writes double-quoted, so that values made of
// dashes, quotes, spaces and other punctuation keep their exact characters when printed.
class DoubleQuoteString : public std::string {
public:
    static constexpr bool kAlwaysDoubleQuoted = true;
    DoubleQuoteString() = default;
    DoubleQuoteString(std::string s) : std::string(std::move(s)) {}  // NOLINT: implicit on purpose
    DoubleQuoteString(const char* s) : std::string(s) {}             // NOLINT
    DoubleQuoteString(std::string_view s) : std::string(s) {}        // NOLINT
};

struct ScreenConfig {
    std::int64_t Width = 0;
    std::int64_t Height = 0;
    std::int64_t DPI = 0;
    static const setloom::RecordDesc& Descriptor();
    bool operator==(const ScreenConfig&) const = default;
};

struct CoverConfig {
    bool Generate = false;
    std::string DefaultImagePath;
    common::ImageResizeMode Resize = common::ImageResizeModeNone;
    static const setloom::RecordDesc& Descriptor();
    bool operator==(const CoverConfig&) const = default;
};

struct ImagesConfig {
    bool UseBroken = false;
    bool RemoveTransparency = false;
    bool RasterizeSVG = false;
    common::RasterFormat RasterFormat = common::RasterFormatAuto;
    double ScaleFactor = 0;
    bool Optimize = false;
    std::int64_t JPEGQuality = 0;
    common::MarkdownImageMode Markdown = common::MarkdownImageModePlaceholder;
    ScreenConfig Screen;
    CoverConfig Cover;
    static const setloom::RecordDesc& Descriptor();
    bool operator==(const ImagesConfig&) const = default;
};

struct FootnotesConfig {
    common::FootnotesMode Mode = common::FootnotesModeDefault;
    std::vector<std::string> BodyNames;
    std::string BacklinkTemplate;
    DoubleQuoteString MoreParagraphs;
    std::string LabelTemplate;
    static const setloom::RecordDesc& Descriptor();
    bool operator==(const FootnotesConfig&) const = default;
};

struct AnnotationConfig {
    bool Enable = false;
    std::string Title;
    bool InTOC = false;
    static const setloom::RecordDesc& Descriptor();
    bool operator==(const AnnotationConfig&) const = default;
};

struct TOCPageConfig {
    common::TOCPagePlacement Placement = common::TOCPagePlacementNone;
    std::string AuthorsTemplate;
    bool ChaptersWithoutTitle = false;
    static const setloom::RecordDesc& Descriptor();
    bool operator==(const TOCPageConfig&) const = default;
};

struct MetainformationConfig {
    std::string TitleTemplate;
    std::string CreatorNameTemplate;
    bool Transliterate = false;
    static const setloom::RecordDesc& Descriptor();
    bool operator==(const MetainformationConfig&) const = default;
};

// Vignette images for one kind of title: empty for none, "builtin" for the built-in
// image, or the path of an image file.
struct VignettePositions {
    std::string TitleTop;
    std::string TitleBottom;
    std::string End;
    // True when all three are empty.
    bool IsEmpty() const { return TitleTop.empty() && TitleBottom.empty() && End.empty(); }
    static const setloom::RecordDesc& Descriptor();
    bool operator==(const VignettePositions&) const = default;
};

struct VignettesConfig {
    VignettePositions Book;     // body titles
    VignettePositions Chapter;  // first-level sections of a body
    VignettePositions Section;  // nested sections
    static const setloom::RecordDesc& Descriptor();
    bool operator==(const VignettesConfig&) const = default;
};

struct DropcapsConfig {
    bool Enable = false;
    DoubleQuoteString IgnoreSymbols;
    static const setloom::RecordDesc& Descriptor();
    bool operator==(const DropcapsConfig&) const = default;
};

struct PageMapConfig {
    bool Enable = false;
    std::int64_t Size = 0;
    bool AdobeDE = false;
    static const setloom::RecordDesc& Descriptor();
    bool operator==(const PageMapConfig&) const = default;
};

struct TextTransform {
    bool Enable = false;
    DoubleQuoteString From;
    DoubleQuoteString To;
    static const setloom::RecordDesc& Descriptor();
    bool operator==(const TextTransform&) const = default;
};

struct TextTransformConfig {
    TextTransform Speech;
    TextTransform Dashes;
    TextTransform Dialogue;
    static const setloom::RecordDesc& Descriptor();
    bool operator==(const TextTransformConfig&) const = default;
};

struct KFXConfig {
    std::string Compression;
    // Where the compression setting came from; set by the convert command, never read
    // from or written to YAML.
    std::string CompressionSource;
    static const setloom::RecordDesc& Descriptor();
    bool operator==(const KFXConfig&) const = default;
};

struct PDFConfig {
    std::string PageFrame;
    // The page-frame thickness in points for the screen (0: no frame), or
    // "document.pdf.page_frame: ..." errors.
    common::Result<double> PageFramePoints(const ScreenConfig& screen) const;
    static const setloom::RecordDesc& Descriptor();
    bool operator==(const PDFConfig&) const = default;
};

struct DocumentConfig {
    bool FixZip = false;
    bool OpenFromCover = false;
    common::TOCType TOCType = common::TOCTypeNormal;
    std::string StylesheetPath;
    std::string OutputNameTemplate;
    bool FileNameTransliterate = false;
    bool InsertSoftHyphen = false;
    ImagesConfig Images;
    FootnotesConfig Footnotes;
    AnnotationConfig Annotation;
    TOCPageConfig TOCPage;
    MetainformationConfig Metainformation;
    VignettesConfig Vignettes;
    DropcapsConfig Dropcaps;
    PageMapConfig PageMap;
    TextTransformConfig Transformations;
    KFXConfig KFX;
    PDFConfig PDF;
    static const setloom::RecordDesc& Descriptor();
    bool operator==(const DocumentConfig&) const = default;
};

class LoggerConfig {
public:
    std::string Level;
    std::string DestinationTemplate;
    std::string PanicDestinationTemplate;
    std::string Mode;

    // The resolved destination once it has been set, else the template text itself.
    const std::string& Destination() const { return destination_ ? *destination_ : DestinationTemplate; }
    const std::string& PanicDestination() const {
        return panic_destination_ ? *panic_destination_ : PanicDestinationTemplate;
    }
    // Record the expanded destinations (empty: the template expanded to nothing).
    void SetDestination(std::string resolved) { destination_ = std::move(resolved); }
    void SetPanicDestination(std::string resolved) { panic_destination_ = std::move(resolved); }

    static const setloom::RecordDesc& Descriptor();
    bool operator==(const LoggerConfig&) const = default;

private:
    std::optional<std::string> destination_;
    std::optional<std::string> panic_destination_;
};

struct LoggingConfig {
    LoggerConfig FileLogger;
    LoggerConfig ConsoleLogger;

    // Builds the root logger "zevo" from these settings (console level; file level,
    // mode and resolved destinations) and the debug report (nullptr or absent: none;
    // an active report forces the file log on and receives "final.log" and
    // "panic.log"). keep_stdout_free sends every console entry to standard error, for
    // runs whose own output goes to standard output.
    common::Result<utils::log::Logger> Prepare(utils::log::FileRegistry* report, bool keep_stdout_free = false) const;

    static const setloom::RecordDesc& Descriptor();
    bool operator==(const LoggingConfig&) const = default;
};

class ReporterConfig {
public:
    std::string DestinationTemplate;

    // The resolved destination once it has been set, else the template text itself.
    const std::string& Destination() const { return destination_ ? *destination_ : DestinationTemplate; }
    void SetDestination(std::string resolved) { destination_ = std::move(resolved); }

    static const setloom::RecordDesc& Descriptor();
    bool operator==(const ReporterConfig&) const = default;

private:
    std::optional<std::string> destination_;
};

struct Config {
    std::int64_t Version = 0;
    DocumentConfig Document;
    LoggingConfig Logging;
    ReporterConfig Reporting;
    static const setloom::RecordDesc& Descriptor();
    bool operator==(const Config&) const = default;
};

}  // namespace zevo::config
