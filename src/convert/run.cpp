// The convert command's action: the command line turned into run settings, then the
// source handed to intake with one book road per book found.
#include "convert/run.h"

#include <chrono>
#include <climits>

#include "archive/codepage.h"
#include "common/files.h"
#include "common/formats.h"
#include "common/identifiers.h"
#include "common/paths.h"
#include "common/quote.h"
#include "config/config.h"
#include "convert/driver.h"
#include "convert/reader.h"
#include "state/local_env.h"
#include "utils/images/jpeg_helpers.h"
#include "utils/images/svg_raster.h"

namespace zevo::convert {
namespace log = utils::log;
using common::Error;
using common::Fail;
using common::Ok;
using common::Status;

namespace {

// The stylesheet and the cover image named by the configuration are read whole; nothing
// real comes near this.
constexpr std::uint64_t kMaxConfiguredFileSize = 256 * 1024 * 1024;

// A configured size or density as an int: not above 0 gives 0 (absent), the rest is
// capped by the callee.
int PixelCount(std::int64_t v) { return v <= 0 ? 0 : v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// Copies the elements from index from onward: four arguments and from 2 give the last two. An
// index at or past the end gives an empty list instead of an invalid iterator range.
std::vector<std::string> Tail(const std::vector<std::string>& v, std::size_t from) {
    return from < v.size() ? std::vector<std::string>(v.begin() + static_cast<std::ptrdiff_t>(from), v.end())
                           : std::vector<std::string>{};
}

}  // namespace

// Settles the KFX compression and records where the choice came from, the command line winning
// over the configuration. For other formats cfg is left untouched and the option only earns a
// warning, even if its value is invalid.
Status ConfigureKFXCompression(const Options& opts, common::OutputFmt format, config::DocumentConfig& cfg,
                               const log::Logger& lg) {
    if (!common::Traits(format).Kindle) {
        if (opts.kfx_compression)
            lg.Warn("Ignoring --kfx-compression for non-Kindle output", {log::String("format", common::String(format))});
        return Ok();
    }
    if (opts.kfx_compression) {
        const std::string& v = *opts.kfx_compression;
        // The match is exact, so "LZMA" is refused. The check comes before the assignment, leaving
        // cfg unchanged on failure.
        if (v != "none" && v != "lzma")
            return common::Failf("invalid --kfx-compression {}: expected none or lzma", common::Quote(v));
        cfg.KFX.Compression = v;
        cfg.KFX.CompressionSource = "cli";
    } else {
        // A configuration file counts whether or not it sets the key.
        cfg.KFX.CompressionSource = opts.config_file.empty() ? "default" : "configuration";
    }
    lg.Info("KFX compression selected",
            {log::String("compression", cfg.KFX.Compression), log::String("source", cfg.KFX.CompressionSource)});
    return Ok();
}

// Picks the cover from three sources in order: the configured file, the embedded SVG as it is, or
// that SVG drawn and encoded as JPEG. A configured file that cannot be read is an error; there is
// no fall back to the embedded art. Its bytes are returned as read, without checking here that
// they form an image.
common::Result<std::string> MakeDefaultCover(const config::DocumentConfig& cfg, common::OutputFmt format) {
    const config::ImagesConfig& images = cfg.Images;
    if (const std::string& path = images.Cover.DefaultImagePath; !path.empty()) {
        auto data = common::ReadFile(path, kMaxConfiguredFileSize, "document.images.cover.default_image_path");
        if (!data)
            return Fail(common::Wrapf(data.error(), "unable to read default cover image from {}", common::Quote(path)));
        return data;
    }
    const std::string_view svg = state::DefaultCoverSVG();
    // A page layout places the vector art itself.
    if (common::Traits(format).Rasters == common::RasterPolicy::Layout) return std::string(svg);

    // PixelCount keeps odd settings within int: a width of -1 arrives as 0 and 3000000000 as
    // INT_MAX.
    auto img = utils::images::RasterizeSVGToImage(svg, PixelCount(images.Screen.Width),
                                                  PixelCount(images.Screen.Height), 1.0);
    if (!img) return Fail(Error::Wrap(img.error(), "unable to rasterize embedded default cover svg"));
    const std::int16_t density = utils::images::JPEGDensityFromDPI(PixelCount(images.Screen.DPI));
    auto jpeg = utils::images::EncodeJPEGWithDPI(*img, static_cast<int>(images.JPEGQuality),
                                                 utils::images::DpiPxPerInch, density, density);
    if (!jpeg) return Fail(Error::Wrap(jpeg.error(), "unable to encode embedded default cover jpeg"));
    return jpeg;
}

// The image settings that state::PreparedKindleCover() was made for. RunWith compares the whole
// structure, so a single difference, such as a JPEGQuality of 90 instead of 95, makes it draw the
// cover anew. Change these values only together with the prepared bytes, or a matching
// configuration would get a cover made with other settings.
const config::ImagesConfig& PreparedCoverSettings() {
    static const config::ImagesConfig settings{
        .UseBroken = false,
        .RemoveTransparency = false,
        .RasterizeSVG = false,
        .RasterFormat = common::RasterFormatAuto,
        .ScaleFactor = 1.0,
        .Optimize = true,
        .JPEGQuality = 95,
        .Markdown = common::MarkdownImageModePlaceholder,
        .Screen = {.Width = 1264, .Height = 1680, .DPI = 300},
        .Cover = {.Generate = true, .DefaultImagePath = {}, .Resize = common::ImageResizeModeStretch},
    };
    return settings;
}

// A configured stylesheet is returned in place of the embedded one, not joined to it, and failing
// to read it is an error.
common::Result<std::string> MakeDefaultStyle(const config::DocumentConfig& cfg, const log::Logger& lg) {
    if (const std::string& path = cfg.StylesheetPath; !path.empty()) {
        auto data = common::ReadFile(path, kMaxConfiguredFileSize, "document.stylesheet_path");
        if (!data) return Fail(common::Wrapf(data.error(), "unable to read style css from {}", common::Quote(path)));
        lg.Debug("Using user stylesheet",
                 {log::String("path", path), log::Int("bytes", static_cast<std::int64_t>(data->size()))});
        return data;
    }
    std::string css(config::DefaultStylesheet());
    lg.Debug("Using embedded default stylesheet", {log::Int("bytes", static_cast<std::int64_t>(css.size()))});
    return css;
}

// Fills the environment found in ctx, then starts intake. The order matters: the format decides
// which options apply, the cover settings must be final before a cover is chosen, and everything
// shared by the books must be in place before the first is converted. The changes to env and its
// configuration remain after the call.
Status RunWith(const common::Context& ctx, const Options& opts, const WriterTable& writers) {
    if (auto c = ctx.Err(); !c) return c;
    state::LocalEnv& env = state::EnvFrom(ctx);
    const log::Logger lg = env.Log.Named("convert");
    config::DocumentConfig& doc = env.Cfg.Document;

    if (opts.args.empty() || opts.args[0].empty()) return common::Failf("no input source has been specified");
    auto source = common::AbsPath(opts.args[0]);
    if (!source) return Fail(source.error());

    std::string output_file;
    if (!opts.output_file.empty()) {
        // Any second argument conflicts with --output-file, even an empty one.
        if (opts.args.size() > 1) return common::Failf("--output-file cannot be used with DESTINATION");
        auto abs = common::AbsPath(opts.output_file);
        if (!abs) return Fail(abs.error());
        output_file = std::move(*abs);
    }

    std::string destination;
    // An empty destination argument counts as none, so the working directory is used unless an
    // exact output file was given.
    if (opts.args.size() > 1 && !opts.args[1].empty()) {
        auto abs = common::AbsPath(opts.args[1]);
        if (!abs) return Fail(abs.error());
        destination = std::move(*abs);
    } else if (output_file.empty()) {
        auto wd = common::AbsPath(".");
        if (!wd) return Fail(Error::Wrap(wd.error(), "unable to get working directory"));
        destination = std::move(*wd);
    }
    if (output_file.empty() && opts.args.size() > 2)
        lg.Warn("Mailformed command line, too many destinations", {log::Strings("ignoring", Tail(opts.args, 2))});

    // An unknown format name is not fatal: the run goes on with this value, and format_name below
    // then shows the format really used.
    common::OutputFmt format = common::OutputFmtEpub2;
    if (auto parsed = common::ParseOutputFmt(opts.to); parsed) {
        format = *parsed;
    } else {
        lg.Warn("Unknown output format requested, switching to epub2", {log::Err(parsed.error())});
    }
    const std::string format_name = common::String(format);

    if (auto st = ConfigureKFXCompression(opts, format, doc, lg); !st) return st;

    const bool kindle = common::Traits(format).Kindle;
    // Only non-Kindle output can go without a cover; for Kindle the option is dropped with a
    // warning.
    env.NoCover = opts.no_cover && !kindle;
    if (kindle && opts.no_cover)
        lg.Warn("Ignoring --no-cover for Kindle output: a cover is required", {log::String("format", format_name)});
    if (kindle) {
        // Overrides the configuration itself, as doc is a reference into env. It must happen
        // before the comparison with PreparedCoverSettings: a configuration differing only in
        // Generate = false then matches, while a Resize of None becomes KeepAR, which is not
        // Stretch, and the cover is drawn.
        doc.Images.Cover.Generate = true;
        if (doc.Images.Cover.Resize == common::ImageResizeModeNone) doc.Images.Cover.Resize = common::ImageResizeModeKeepAR;
    }

    env.DefaultCoverPrepared = false;
    // The comparison includes DefaultImagePath, which is empty in the prepared settings, so a
    // cover named by the user is not replaced by the prepared one.
    if (kindle && doc.Images == PreparedCoverSettings()) {
        // Drawing the cover and preparing it would give these very bytes.
        env.DefaultCover = state::PreparedKindleCover();
        env.DefaultCoverPrepared = true;
    } else if (doc.Images.Cover.Generate && !env.NoCover) {
        // Kindle output without a match always gets here, since Generate was forced on and NoCover
        // is false. The cover is made once for the whole run, and a failure stops it before any
        // book is opened.
        auto cover = MakeDefaultCover(doc, format);
        if (!cover) return Fail(cover.error());
        env.DefaultCover = std::move(*cover);
    }
    auto style = MakeDefaultStyle(doc, lg);
    if (!style) return Fail(style.error());
    env.DefaultStyle = std::move(*style);

    env.NoDirs = opts.nodirs;
    env.Overwrite = opts.overwrite;
    env.KindleEbook = opts.ebook;

    // Normalised before the format is considered, so an invalid value fails the run even for EPUB,
    // while a valid one is merely dropped there with a warning.
    auto asin = common::NormalizeASIN(opts.asin);
    if (!asin) return Fail(Error::Wrap(asin.error(), "invalid --asin"));
    if (!asin->empty() && !kindle) {
        lg.Warn("Ignoring --asin for non-Kindle output", {log::String("format", format_name)});
        asin->clear();
    }
    env.KindleASIN = std::move(*asin);

    if (opts.force_zip_cp) {
        const std::string& name = *opts.force_zip_cp;
        auto cp = archive::CodePage::Lookup(name);
        // An unknown character set only warns and leaves env.CodePage as it was. A lookup may also
        // succeed without a code page, and then nothing is set either.
        if (!cp) {
            lg.Warn("Unknown character set specification. Ignoring...",
                    {log::String("charset", name), log::Err(cp.error())});
        } else if (*cp) {
            env.CodePage = std::move(**cp);
            lg.Debug("Forcefully converting all non UTF-8 file names in archives",
                     {log::String("charset", env.CodePage->Name())});
        }
    }

    lg.Info("Processing starting", {log::String("source", *source),
                                    log::String("destination", output_file.empty() ? destination : output_file),
                                    log::String("format", format_name)});
    if (!output_file.empty()) lg.Info("Using exact output file", {log::String("output_file", output_file)});

    const auto start = std::chrono::steady_clock::now();
    IntakeOptions intake;
    // Points into env, so env.CodePage must not be replaced or reset while intake is using it.
    intake.code_page = env.CodePage ? &*env.CodePage : nullptr;
    intake.log = lg;
    // Captures locals by reference, so it must not be called after RunWith returns. The context
    // comes from the caller of the function, while format, writers and logger are the same for
    // each book.
    const BookFn convert = [&](const common::Context& c, BookSource& book) {
        return ProcessBook(c, book, format, writers, lg);
    };
    // An exact output file and a destination directory take separate intake roads, both with the
    // same options and book function.
    Status result = output_file.empty() ? ProcessSource(ctx, *source, destination, intake, convert)
                                        : ProcessOutputFile(ctx, *source, output_file, intake, convert);
    // Logged for a failed result too, which is returned afterwards; errors found during the setup
    // above return without this line.
    lg.Info("Processing completed",
            {log::Duration("elapsed", std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now() - start))});
    return result;
}

// The ordinary entry, with the built-in writers; RunWith lets a caller supply another table.
Status Run(const common::Context& ctx, const Options& opts) { return RunWith(ctx, opts, BuiltinWriters()); }

}  // namespace zevo::convert
