/*
 * Compiles SVG artwork into KVG shapes and later puts them into book content in place of image
 * references. compileKVGArtwork reads a vector scene, turns its paths into structs and rewrites
 * their doubles as decimals. lowerKVGArtwork walks the content values and changes matching image
 * entries in place: an entry with alt text stays an image and gets a raster resource, the others
 * become inline shapes. ArtworkRasters can make those rasters beforehand on one thread; lowering
 * takes them by resource name and makes any that it does not get.
 */
#include "convert/kfx/kvg.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>

#include "convert/kfx/images.h"

namespace zevo::convert::kfx {

using namespace model;
namespace ulog = utils::log;
namespace img = utils::images;

namespace {

common::Error Unsupported(std::string_view reason) {
    return common::Error::WrapWith(img::ErrUnsupportedSVG(),
                                   img::ErrUnsupportedSVG().Message() + ": " + std::string(reason));
}

ListValue Numbers(const std::vector<double>& values) {
    ListValue l;
    l.Reserve(values.size());
    for (double v : values) l.Add(v);
    return l;
}

common::Result<StructValue> Shape(const img::VectorSVGPath& p, const img::VectorSVG& scene) {
    // The rule matters only for filling, so an even-odd path that is merely stroked passes.
    if (p.Fill && p.EvenOdd) return common::Fail(Unsupported("KVG even-odd fill"));
    // The fill starts as none, and stays so for a path without a fill or with a fill opacity of 0.
    StructValue s = StructValue().SetSymbol(SymType, SymShape).SetSymbol(SymFillColor, SymNone).SetList(
        SymPath, Numbers(kvgPath(p.Path)));
    if (p.Fill && p.FillOpacity > 0) {
        // Fill opacity has a field of its own, so the colour is made with opacity 1; putting it in
        // both would apply it twice. Stroke opacity goes into the alpha of the stroke colour
        // instead.
        s.SetInt(SymFillColor, kvgARGB(*p.Fill, 1));
        s.SetFloat(SymFillOpacity, p.FillOpacity);
    }
    if (p.Stroke && p.StrokeWidth > 0) {
        s.SetInt(SymStrokeColor, kvgARGB(*p.Stroke, p.StrokeOpacity));
        s.SetFloat(SymStrokeWidth, p.StrokeWidth);
        // A cap that is neither round nor square leaves no field, and neither does a miter join
        // with a limit of 4, the SVG default.
        if (p.Cap == img::SVGCapRound) s.SetSymbol(SymStrokeLinecap, SymRound);
        if (p.Cap == img::SVGCapSquare) s.SetSymbol(SymStrokeLinecap, SymSquare);
        if (p.Join == img::SVGJoinRound) s.SetSymbol(SymStrokeLinejoin, SymRound);
        if (p.Join == img::SVGJoinBevel) s.SetSymbol(SymStrokeLinejoin, SymBevel);
        if (p.Join == img::SVGJoinMiter && p.MiterLimit != 4) s.SetFloat(SymStrokeMiterLimit, p.MiterLimit);
        if (!p.Dash.empty()) {
            s.SetList(SymStrokeDasharray, Numbers(p.Dash));
            if (p.DashOffset != 0) s.SetFloat(SymStrokeDashOffset, p.DashOffset);
        }
    }
    img::SVGMatrix m = p.Transform;
    // Moves the viewport's corner to the origin: with scene.X = 10, a path shifted by E = 25 ends
    // up at 15.
    m.E -= scene.X;
    m.F -= scene.Y;
    // Once B or C is set, only a pure rotation passes: A equals D, B equals -C and A² + B² is 1. A
    // turn by 30 degrees gives 0.75 + 0.25 = 1; the same turn scaled by 2 gives 4 and is refused.
    // Scaling or moving without B and C is not checked.
    if (m.B != 0 || m.C != 0) {
        constexpr double kTol = 1e-9;
        if (std::abs(m.A - m.D) > kTol || std::abs(m.B + m.C) > kTol || std::abs(m.A * m.A + m.B * m.B - 1) > kTol)
            return common::Fail(Unsupported("unverified KVG affine transform"));
    }
    // The identity is left out.
    if (!(m == img::SVGMatrix{})) s.SetList(SymTransform, Numbers({m.A, m.B, m.C, m.D, m.E, m.F}));
    return s;
}

double RoundHalfAway(double v) { return std::round(v); }

}  // namespace

std::int64_t kvgARGB(const img::SVGColor& c, double opacity) {
    // Alpha is scaled to 256 and lowered by one, so full opacity gives 255, one half gives 128 - 1
    // = 127, and 0 gives -1, which the clamp brings back to 0.
    const double a = std::clamp(std::round(256.0 * opacity * c.A / 255.0) - 1, 0.0, 255.0);
    // Widened to 64 bits before shifting, so an alpha of 128 or more does not turn the colour
    // negative: opaque red is 0xFF0000 plus 255 << 24, a positive number.
    return (static_cast<std::int64_t>(a) << 24) | (std::int64_t(c.R) << 16) | (std::int64_t(c.G) << 8) |
           std::int64_t(c.B);
}

std::vector<double> kvgPath(const std::vector<std::int32_t>& path) {
    std::vector<double> out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        // The path is one flat run of numbers, a command code followed by its operands, so the
        // code decides how many entries to consume next.
        const std::int32_t code = path[i++];
        std::size_t n = 0;
        switch (code) {
            case img::SVGMoveTo:
            case img::SVGLineTo: n = 2; break;
            case img::SVGQuadTo: n = 4; break;
            case img::SVGCubicTo: n = 6; break;
            // A code not listed above is copied with no operands, and the next entry is read as a
            // code.
            default: n = 0; break;
        }
        out.push_back(code);
        // Operands are in 1/64 units, so 96 becomes 1.5, while the code itself is not scaled. The
        // bound on i makes a path that ends inside a command yield just the operands it has.
        for (std::size_t k = 0; k < n && i < path.size(); ++k) out.push_back(path[i++] * 0.015625);
    }
    return out;
}

common::Status kvgDecimalValues(Value& v) {
    if (const auto* d = v.As<double>()) {
        // Infinities and NaN have no digits to write.
        if (!std::isfinite(*d)) return common::Failf("{} has no decimal form", *d);
        char buf[400];
        // Writes the shortest fixed notation that reads back as the same double, so 0.1 gives
        // "0.1" and not its long binary expansion. Fixed notation can need over 300 characters at
        // either end of the double range, hence the large buffer.
        const auto r = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed);
        if (r.ec != std::errc()) return common::Failf("{} has no decimal form", *d);
        auto dec = ion::ParseDecimal(std::string_view(buf, r.ptr - buf));
        if (!dec) return common::Failf("{} has no decimal form", *d);
        // This replaces the double that d points to, so d must not be read afterwards.
        v = *dec;
    } else if (auto* s = v.As<StructValue>()) {
        // Structs and lists are converted in place, depth first. The first failure stops the walk
        // and leaves earlier members already converted, so the caller has to drop the value.
        // Integers and symbols pass unchanged.
        for (KFXSymbol key : s->Keys())
            if (auto s2 = kvgDecimalValues(*s->Find(key)); !s2) return s2;
    } else if (auto* l = v.As<ListValue>()) {
        for (Value& item : l->Items())
            if (auto s2 = kvgDecimalValues(item); !s2) return s2;
    }
    return common::Ok();
}

common::Result<kvgArtwork> compileKVGArtwork(std::string_view svg) {
    auto scene = img::ReadVectorSVG(svg);
    if (!scene) return common::Fail(scene.error());
    // Entry later writes the rounded size as the container's width and height, so 0.4 would become
    // a container of width 0; 0.5 rounds to 1 and passes.
    if (RoundHalfAway(scene->Width) <= 0 || RoundHalfAway(scene->Height) <= 0)
        return common::Fail(Unsupported("KVG viewport rounds to zero"));
    kvgArtwork art;
    art.Width = scene->Width;
    art.Height = scene->Height;
    art.Shapes.reserve(scene->Paths.size());
    for (const auto& p : scene->Paths) {
        // One path that cannot be expressed refuses the whole artwork, so a picture is never
        // compiled with shapes left out.
        auto shape = Shape(p, *scene);
        if (!shape) return common::Fail(shape.error());
        // kvgDecimalValues works on a Value, so the struct is moved into one and moved out again
        // once converted.
        Value v(std::move(*shape));
        if (auto s = kvgDecimalValues(v); !s) return common::Fail(common::Error::Wrap(s.error(), "encode KVG shape numbers"));
        art.Shapes.push_back(std::move(*v.As<StructValue>()));
    }
    return art;
}

namespace {

// The binary lowering rasterises for a piece of artwork.
fb2::BinaryObject RasterSource(const kvgArtwork& art) {
    return fb2::BinaryObject{art.ImageID, "image/svg+xml", art.Source ? art.Source->Data : std::string(),
                             art.Source && art.Source->BuiltinVignette};
}

// Keeps what a raster's making logs, to tell it later.
class KeptLog final : public ulog::Sink {
public:
    // Copies which levels are enabled, so Admits can answer on the raster thread without going
    // back to the caller's logger.
    explicit KeptLog(const ulog::Logger& like) {
        for (std::size_t l = 0; l < enabled_.size(); ++l) enabled_[l] = like.Enabled(static_cast<ulog::Level>(l));
    }
    bool Admits(ulog::Level l) const override {
        const auto i = static_cast<std::size_t>(l);
        // A level outside the table is not admitted.
        return i < enabled_.size() && enabled_[i];
    }
    void Write(const ulog::Entry& e) override { entries_.push_back(e); }
    void Tell(const ulog::Logger& to) {
        // Entries go out in the order they were written, with their own source positions. Their
        // fields are moved, so the list is cleared and a second call tells nothing.
        for (ulog::Entry& e : entries_) to.Log(e.level, e.message, std::move(e.fields), e.where);
        entries_.clear();
    }

private:
    std::array<bool, 7> enabled_{};
    std::vector<ulog::Entry> entries_;
};

}  // namespace

// The raster thread fills log, raster and failure, and Take reads them after joining it; no lock
// is involved, so nothing may read them before Wait.
struct ArtworkRasters::Job {
    std::string name;
    fb2::BinaryObject bin;
    std::shared_ptr<KeptLog> log;
    std::shared_ptr<const content::BookImage> raster;
    std::exception_ptr failure;
};

ArtworkRasters::ArtworkRasters(const imageResourceInfoByID& images, const UsedImageIDs& shownWithAlt,
                               const config::ImagesConfig& cfg, common::OutputFmt format, const ulog::Logger& log) {
    for (const auto& id : shownWithAlt) {
        auto it = images.find(id);
        // Ids that are unknown or have no vector artwork are passed over, as there is nothing to
        // rasterise.
        if (it == images.end() || !it->second.Vector) continue;
        auto job = std::make_unique<Job>();
        job->name = it->second.ResourceName;
        job->bin = RasterSource(*it->second.Vector);
        job->log = std::make_shared<KeptLog>(log);
        jobs_.push_back(std::move(job));
    }
    if (jobs_.empty()) return;
    // Take searches by name with lower_bound, so the order is needed. It has to be settled before
    // the thread starts walking the same vector.
    std::sort(jobs_.begin(), jobs_.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
    try {
        // The thread holds this and a reference to cfg, so cfg must outlive it and the object must
        // stay in place until Wait returns.
        thread_ = std::thread([this, &cfg, format] {
            for (auto& job : jobs_) {
                // An exception leaving the thread function would end the program, so it is kept
                // with its job and the remaining jobs still run.
                try {
                    job->raster = std::make_shared<const content::BookImage>(
                        content::RasterizeSVG(job->bin, format, false, cfg, ulog::Logger({job->log})));
                } catch (...) {
                    job->failure = std::current_exception();
                }
            }
        });
    } catch (const std::system_error&) {
        jobs_.clear();  // lowering makes them itself
    }
}

// Destroying a thread that is still joinable ends the program, so the join also has to happen when
// nothing was taken.
ArtworkRasters::~ArtworkRasters() { Wait(); }

void ArtworkRasters::Wait() {
    if (thread_.joinable()) thread_.join();
}

std::shared_ptr<const content::BookImage> ArtworkRasters::Take(std::string_view resourceName,
                                                              const ulog::Logger& log) {
    auto it = std::lower_bound(jobs_.begin(), jobs_.end(), resourceName,
                               [](const auto& job, std::string_view name) { return job->name < name; });
    // Checked before waiting, so a name with no job returns at once. With null the caller makes
    // the raster itself.
    if (it == jobs_.end() || (*it)->name != resourceName) return nullptr;
    // Waits for the whole batch, not just this job.
    Wait();
    Job& job = **it;
    // Told before the rethrow, so messages logged ahead of a failure still reach the caller's log.
    job.log->Tell(log);
    if (job.failure) std::rethrow_exception(std::exchange(job.failure, nullptr));
    // The raster is handed over, so a second Take of the same name finds null.
    return std::move(job.raster);
}

namespace {

// State of one lowering run. It holds references to its inputs, so it must not outlive the
// lowerKVGArtwork call; new fragments gather in out while the walked values change in place.
struct Lowering {
    const std::map<std::string, const kvgArtwork*, std::less<>>& artwork;
    const config::ImagesConfig& cfg;
    common::OutputFmt format;
    const ulog::Logger& log;
    ArtworkRasters* ahead;
    LoweredArtwork out;
    // Resource name to whether its raster fallback exists (false: none could be made).
    std::map<std::string, bool, std::less<>> rasters;

    bool Raster(const std::string& name, const kvgArtwork& art) {
        // Artwork shown several times is rasterised once and gets one resource and one media
        // fragment; a false result is remembered too.
        if (auto it = rasters.find(name); it != rasters.end()) return it->second;
        const std::string filename = art.Source ? art.Source->Filename : std::string();
        log.Debug("Falling back to SVG rasterization for Kindle output",
                  {ulog::String("id", art.ImageID), ulog::String("filename", filename),
                   ulog::String("reason", "KVG alt text")});
        std::shared_ptr<const content::BookImage> raster = ahead != nullptr ? ahead->Take(name, log) : nullptr;
        if (raster == nullptr)
            raster = std::make_shared<const content::BookImage>(
                content::RasterizeSVG(RasterSource(art), format, false, cfg, log));
        const KFXSymbol fmt = imageFormatSymbol(raster->MimeType);
        // A negative symbol means the type has no image format here. Entry then turns the image
        // into inline shapes.
        if (fmt < 0) {
            log.Warn("Raster fallback of vector artwork is no PNG, JPEG or GIF; keeping it as vector artwork",
                     {ulog::String("id", art.ImageID), ulog::String("filename", filename),
                      ulog::String("mime", raster->MimeType)});
            rasters[name] = false;
            return false;
        }
        StructValue ext = NewExternalResource(art.Location, fmt, std::string(formatMIME(fmt)), raster->Dim.Width,
                                              raster->Dim.Height);
        // The resource takes the name that the image entry already refers to, which is why that
        // entry needs no change.
        ext.Set(SymResourceName, SymbolByNameValue{name});
        out.External.push_back(NewNamedFragment(SymExtResource, name, std::move(ext)));
        // The pointer shares ownership of the whole BookImage but points at its Data, so the bytes
        // are not copied and stay alive with the fragment.
        out.Raw.push_back(NewNamedFragment(SymRawMedia, art.Location,
                                           RawValue{Bytes(std::shared_ptr<const std::string>(raster, &raster->Data))}));
        rasters[name] = true;
        return true;
    }

    void Entry(StructValue& s, const std::string& name, const kvgArtwork& art) {
        const auto alt = s.GetString(SymAltText);
        // Alt text decides: with a non-empty one and a raster made, the entry stays an image. In
        // any other case it is rewritten as inline shapes, which drops the resource name and the
        // alt text.
        if (alt && !alt->empty() && Raster(name, art)) return;
        s.Delete(SymResourceName).Delete(SymAltText);
        s.SetSymbol(SymType, SymKVG);
        s.SetSymbol(SymKVGContentType, SymText);
        s.SetInt(SymContainerWidth, static_cast<std::int64_t>(std::round(art.Width)));
        s.SetInt(SymContainerHeight, static_cast<std::int64_t>(std::round(art.Height)));
        ListValue shapes;
        shapes.Reserve(art.Shapes.size());
        // art is read only, as other entries may show the same artwork.
        for (const auto& shape : art.Shapes) shapes.Add(shape);
        s.SetList(SymShapeList, std::move(shapes));
    }

    void Walk(Value& v) {
        if (auto* s = v.As<StructValue>()) {
            const auto* name = s->Get(SymResourceName).As<SymbolByNameValue>();
            if (name != nullptr && s->GetSymbol(SymType) == SymImage) {
                if (auto it = artwork.find(name->name); it != artwork.end()) {
                    // Copied because name points into the struct, and Entry may delete that very
                    // field while still using the name.
                    const std::string resource = name->name;
                    Entry(*s, resource, *it->second);
                    // The entry is finished, so the shapes just added are not walked.
                    return;
                }
            }
            // An image whose name is no vector artwork also comes here and is searched like other
            // structs, to reach entries nested deeper.
            for (KFXSymbol key : s->Keys()) Walk(*s->Find(key));
        } else if (auto* l = v.As<ListValue>()) {
            for (Value& item : l->Items()) Walk(item);
        }
    }
};

}  // namespace

LoweredArtwork lowerKVGArtwork(const FragmentList& content, const imageResourceInfoByID& images,
                               const config::ImagesConfig& cfg, common::OutputFmt format, const ulog::Logger& log,
                               ArtworkRasters* ahead) {
    std::map<std::string, const kvgArtwork*, std::less<>> artwork;
    // Lowering finds artwork by resource name, while images is keyed by id. The pointers borrow
    // from images, which has to stay unchanged during the run.
    for (const auto& [id, info] : images)
        if (info.Vector) artwork.emplace(info.ResourceName, info.Vector.get());
    // With no vector artwork the content is not walked at all.
    if (artwork.empty()) return {};
    Lowering l{artwork, cfg, format, log, ahead, {}, {}};
    // The list is const but its fragments are changed through their pointers, so the caller's
    // content holds the lowered values afterwards. The returned fragments still have to be added
    // to it.
    for (const auto& f : content.All()) l.Walk(f->Value);
    return std::move(l.out);
}

}  // namespace zevo::convert::kfx
