// The field tables of the configuration records: YAML key, rules and output flags of
// every setting, in declaration order (also the order of the dump).
#include "config/model.h"

namespace zevo::config {

namespace {

// Shared by the sanitising rules of the vignette fields: the word "builtin" is accepted as it
// stands, and another value goes on to the file access check as a path.
constexpr std::string_view kVignette = "oneof_or_tag=builtin assure_file_access";

}  // namespace

// Shorthand for the table rows below: record type, member, YAML key, then optional chained calls
// that add rules and output flags. It is undefined again at the end, so the one-letter name does
// not outlive the tables.
#define F SETLOOM_FIELD

// A default ScreenConfig holds zeros and fails these minimums, so usable values must come from
// decoded text. Validation runs before PageFramePoints divides by DPI.
const setloom::RecordDesc& ScreenConfig::Descriptor() {
    // The array is static because the descriptor built from it is static too and is handed out by
    // reference; a local array would be gone after the first call. The other tables follow the
    // same pattern.
    static constexpr setloom::FieldDesc fields[] = {
        F(ScreenConfig, Width, "width", .Validate("min=400")),
        F(ScreenConfig, Height, "height", .Validate("min=600")),
        F(ScreenConfig, DPI, "dpi", .Validate("min=72,max=1200")),
    };
    // Built on the first call and returned by reference afterwards, so callers share one
    // descriptor per record type. The language makes this first initialisation thread-safe.
    static const setloom::RecordDesc desc{"ScreenConfig", fields};
    return desc;
}

// The image path is checked while sanitising, which Check in load.cpp runs before validation. An
// empty path is left out of the dump.
const setloom::RecordDesc& CoverConfig::Descriptor() {
    static constexpr setloom::FieldDesc fields[] = {
        F(CoverConfig, Generate, "generate"),
        F(CoverConfig, DefaultImagePath, "default_image_path", .Sanitize("assure_file_access").OmitEmpty()),
        F(CoverConfig, Resize, "resize", .Validate("gte=0")),
    };
    static const setloom::RecordDesc desc{"CoverConfig", fields};
    return desc;
}

// Enum settings are checked as numbers, so a new raster format with value 2 would be refused until
// lte is raised. A scale factor of 0.0 passes, while JPEG quality 39 fails and 40 passes. Screen
// and Cover carry no rules here because their own tables hold them.
const setloom::RecordDesc& ImagesConfig::Descriptor() {
    static constexpr setloom::FieldDesc fields[] = {
        F(ImagesConfig, UseBroken, "use_broken"),
        F(ImagesConfig, RemoveTransparency, "remove_transparency"),
        F(ImagesConfig, RasterizeSVG, "rasterize_svg"),
        F(ImagesConfig, RasterFormat, "raster_format", .Validate("gte=0,lte=1")),
        F(ImagesConfig, ScaleFactor, "scale_factor", .Validate("gte=0.0")),
        F(ImagesConfig, Optimize, "optimize"),
        F(ImagesConfig, JPEGQuality, "jpeg_quality_level", .Validate("min=40,max=100")),
        F(ImagesConfig, Markdown, "markdown", .Validate("gte=0")),
        F(ImagesConfig, Screen, "screen"),
        F(ImagesConfig, Cover, "cover"),
    };
    static const setloom::RecordDesc desc{"ImagesConfig", fields};
    return desc;
}

// The rule after "dive" applies to each body name, not to the list, so an empty name is refused.
// On the text fields gt=0 is about length, meaning not empty. The label template is demanded just
// when Mode has the numeric value 2, so renumbering that enum changes which mode needs it.
const setloom::RecordDesc& FootnotesConfig::Descriptor() {
    static constexpr setloom::FieldDesc fields[] = {
        F(FootnotesConfig, Mode, "mode", .Validate("gte=0")),
        F(FootnotesConfig, BodyNames, "bodies", .Validate("dive,required")),
        F(FootnotesConfig, BacklinkTemplate, "backlink_template", .Validate("gt=0")),
        F(FootnotesConfig, MoreParagraphs, "more_paragraphs", .Validate("gt=0")),
        F(FootnotesConfig, LabelTemplate, "label_template", .Validate("required_if=Mode 2")),
    };
    static const setloom::RecordDesc desc{"FootnotesConfig", fields};
    return desc;
}

// Conditions inside rules name the C++ member (Enable), not the YAML key (enable), so renaming a
// member means editing the rule text as well. Here a title is needed once the annotation is
// enabled.
const setloom::RecordDesc& AnnotationConfig::Descriptor() {
    static constexpr setloom::FieldDesc fields[] = {
        F(AnnotationConfig, Enable, "enable"),
        F(AnnotationConfig, Title, "title", .Validate("required_unless=Enable false")),
        F(AnnotationConfig, InTOC, "in_toc"),
    };
    static const setloom::RecordDesc desc{"AnnotationConfig", fields};
    return desc;
}

// Placement is compared with a list of numbers; a further enum value must be added to the list
// before a configuration can use it.
const setloom::RecordDesc& TOCPageConfig::Descriptor() {
    static constexpr setloom::FieldDesc fields[] = {
        F(TOCPageConfig, Placement, "placement", .Validate("oneof=0 1 2")),
        F(TOCPageConfig, AuthorsTemplate, "authors_template"),
        F(TOCPageConfig, ChaptersWithoutTitle, "include_chapters_without_title"),
    };
    static const setloom::RecordDesc desc{"TOCPageConfig", fields};
    return desc;
}

// The template keys are repeated as text in load.cpp, in RequiredOptions and ParseBookTemplates.
// Rename them in step, or the template loses its protection from early expansion and errors name
// an old path.
const setloom::RecordDesc& MetainformationConfig::Descriptor() {
    static constexpr setloom::FieldDesc fields[] = {
        F(MetainformationConfig, TitleTemplate, "title_template"),
        F(MetainformationConfig, CreatorNameTemplate, "creator_name_template"),
        F(MetainformationConfig, Transliterate, "transliterate"),
    };
    static const setloom::RecordDesc desc{"MetainformationConfig", fields};
    return desc;
}

// An empty position means no vignette and is omitted from the dump, so an absent key and an empty
// one say the same.
const setloom::RecordDesc& VignettePositions::Descriptor() {
    static constexpr setloom::FieldDesc fields[] = {
        F(VignettePositions, TitleTop, "title_top", .Sanitize(kVignette).OmitEmpty()),
        F(VignettePositions, TitleBottom, "title_bottom", .Sanitize(kVignette).OmitEmpty()),
        F(VignettePositions, End, "end", .Sanitize(kVignette).OmitEmpty()),
    };
    static const setloom::RecordDesc desc{"VignettePositions", fields};
    return desc;
}

// Each kind of title reuses the VignettePositions table, so a rule changed there applies to books,
// chapters and sections alike.
const setloom::RecordDesc& VignettesConfig::Descriptor() {
    static constexpr setloom::FieldDesc fields[] = {
        F(VignettesConfig, Book, "book"),
        F(VignettesConfig, Chapter, "chapter"),
        F(VignettesConfig, Section, "section"),
    };
    static const setloom::RecordDesc desc{"VignettesConfig", fields};
    return desc;
}

// IgnoreSymbols is a DoubleQuoteString, so when it is dumped its punctuation stays quoted; when
// empty it is omitted.
const setloom::RecordDesc& DropcapsConfig::Descriptor() {
    static constexpr setloom::FieldDesc fields[] = {
        F(DropcapsConfig, Enable, "enable"),
        F(DropcapsConfig, IgnoreSymbols, "ignore_symbols", .OmitEmpty()),
    };
    static const setloom::RecordDesc desc{"DropcapsConfig", fields};
    return desc;
}

// With the map enabled, a size of 499 is refused and 500 is accepted.
const setloom::RecordDesc& PageMapConfig::Descriptor() {
    static constexpr setloom::FieldDesc fields[] = {
        F(PageMapConfig, Enable, "enable"),
        F(PageMapConfig, Size, "size", .Validate("required_unless=Enable false,min=500")),
        F(PageMapConfig, AdobeDE, "adobe_de"),
    };
    static const setloom::RecordDesc desc{"PageMapConfig", fields};
    return desc;
}

// An enabled transform needs both texts, so an empty To cannot be used to delete the characters in
// From. A disabled one may leave both empty.
const setloom::RecordDesc& TextTransform::Descriptor() {
    static constexpr setloom::FieldDesc fields[] = {
        F(TextTransform, Enable, "enable"),
        F(TextTransform, From, "from", .Validate("required_if=Enable true")),
        F(TextTransform, To, "to", .Validate("required_if=Enable true")),
    };
    static const setloom::RecordDesc desc{"TextTransform", fields};
    return desc;
}

const setloom::RecordDesc& TextTransformConfig::Descriptor() {
    static constexpr setloom::FieldDesc fields[] = {
        F(TextTransformConfig, Speech, "speech"),
        F(TextTransformConfig, Dashes, "dashes"),
        F(TextTransformConfig, Dialogue, "dialogue"),
    };
    static const setloom::RecordDesc desc{"TextTransformConfig", fields};
    return desc;
}

// The default empty Compression matches neither listed word, so the decoded text has to supply
// one.
const setloom::RecordDesc& KFXConfig::Descriptor() {
    static constexpr setloom::FieldDesc fields[] = {
        F(KFXConfig, Compression, "compression", .Validate("oneof=none lzma")),
        F(KFXConfig, CompressionSource, ""),
    };
    static const setloom::RecordDesc desc{"KFXConfig", fields};
    return desc;
}

// This rule just refuses an empty value; the number, unit and size are judged by PageFramePoints,
// which Check calls after validation because it also needs the screen settings.
const setloom::RecordDesc& PDFConfig::Descriptor() {
    static constexpr setloom::FieldDesc fields[] = {
        F(PDFConfig, PageFrame, "page_frame", .Validate("required")),
    };
    static const setloom::RecordDesc desc{"PDFConfig", fields};
    return desc;
}

// Nested records are listed by key alone and bring their own rules. The keys joined along the tree
// give the paths used in error messages, such as document.pdf.page_frame.
const setloom::RecordDesc& DocumentConfig::Descriptor() {
    static constexpr setloom::FieldDesc fields[] = {
        F(DocumentConfig, FixZip, "fix_zip"),
        F(DocumentConfig, OpenFromCover, "open_from_cover"),
        F(DocumentConfig, TOCType, "toc_type", .Validate("oneof=0 1 2")),
        F(DocumentConfig, StylesheetPath, "stylesheet_path", .Sanitize("assure_file_access").OmitEmpty()),
        F(DocumentConfig, OutputNameTemplate, "output_name_template"),
        F(DocumentConfig, FileNameTransliterate, "file_name_transliterate"),
        F(DocumentConfig, InsertSoftHyphen, "insert_soft_hyphen"),
        F(DocumentConfig, Images, "images"),
        F(DocumentConfig, Footnotes, "footnotes"),
        F(DocumentConfig, Annotation, "annotation"),
        F(DocumentConfig, TOCPage, "toc_page"),
        F(DocumentConfig, Metainformation, "metainformation"),
        F(DocumentConfig, Vignettes, "vignettes"),
        F(DocumentConfig, Dropcaps, "dropcaps"),
        F(DocumentConfig, PageMap, "page_map"),
        F(DocumentConfig, Transformations, "text_transformations"),
        F(DocumentConfig, KFX, "kfx"),
        F(DocumentConfig, PDF, "pdf"),
    };
    static const setloom::RecordDesc desc{"DocumentConfig", fields};
    return desc;
}

// The file and console loggers share this table. Level must be given, while "omitempty" lets an
// empty Mode skip the oneof test. The resolved destinations are private members without a row, so
// a dump shows the template text, not the expanded path.
const setloom::RecordDesc& LoggerConfig::Descriptor() {
    static constexpr setloom::FieldDesc fields[] = {
        F(LoggerConfig, Level, "level", .Validate("required,oneof=none debug normal")),
        F(LoggerConfig, DestinationTemplate, "destination_template", .Validate("omitempty").OmitEmpty()),
        F(LoggerConfig, PanicDestinationTemplate, "panic_destination_template", .Validate("omitempty")
                                                                      .OmitEmpty()),
        F(LoggerConfig, Mode, "mode", .Validate("omitempty,oneof=append overwrite").OmitEmpty()),
    };
    static const setloom::RecordDesc desc{"LoggerConfig", fields};
    return desc;
}

const setloom::RecordDesc& LoggingConfig::Descriptor() {
    static constexpr setloom::FieldDesc fields[] = {
        F(LoggingConfig, FileLogger, "file"),
        F(LoggingConfig, ConsoleLogger, "console"),
    };
    static const setloom::RecordDesc desc{"LoggingConfig", fields};
    return desc;
}

// Unlike a logger's destination, this template may not be empty. The resolved destination has no
// row here either.
const setloom::RecordDesc& ReporterConfig::Descriptor() {
    static constexpr setloom::FieldDesc fields[] = {
        F(ReporterConfig, DestinationTemplate, "destination_template", .Validate("required")),
    };
    static const setloom::RecordDesc desc{"ReporterConfig", fields};
    return desc;
}

// The root of the tree. Version defaults to 0 in the struct and must be 1, so a configuration that
// never received a version fails validation.
const setloom::RecordDesc& Config::Descriptor() {
    static constexpr setloom::FieldDesc fields[] = {
        F(Config, Version, "version", .Validate("eq=1")),
        F(Config, Document, "document"),
        F(Config, Logging, "logging"),
        F(Config, Reporting, "reporting"),
    };
    static const setloom::RecordDesc desc{"Config", fields};
    return desc;
}

#undef F

}  // namespace zevo::config
