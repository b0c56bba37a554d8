/*
 * Finds the images a book uses, turns prepared images into resource fragments, and later drops the
 * resources that the content does not name. The walk over the parsed book yields image ids. The
 * build step gives each usable image one number, from which both its resource name and its
 * location are made; SVG becomes vector artwork or is rasterized. The filter then follows names
 * from the content to the resource descriptions, and locations from there to the raw bytes.
 */
#include "convert/kfx/images.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/strings.h"
#include "convert/kfx/kvg.h"
#include "convert/kfx/model/numbers.h"

namespace zevo::convert::kfx {

using namespace model;
namespace ulog = utils::log;

namespace {

// ---- the used-image walk ----

class ImageWalk {
public:
    // The walk writes straight into the caller's sets, which must outlive it. withAlt may be null
    // when nobody needs to know which images have alternative text.
    ImageWalk(UsedImageIDs& out, UsedImageIDs* withAlt) : out_(out), withAlt_(withAlt) {}

    void Href(std::string_view href, std::string_view alt) {
        // Only one leading '#' is removed, so "#cover.jpg" becomes the id "cover.jpg"; an href of
        // "#" alone is ignored. An image used several times enters withAlt as soon as one use has
        // alternative text.
        if (!href.empty() && href.front() == '#') href.remove_prefix(1);
        if (href.empty()) return;
        out_.emplace(href);
        if (withAlt_ != nullptr && !alt.empty()) withAlt_->emplace(href);
    }
    void Segment(const fb2::InlineSegment& s) {
        if (s.Kind == fb2::kInlineImage && s.Image()) Href(s.Image()->Href, s.Image()->Alt);
        // Images can sit inside styled or linked text, so children are walked whatever the kind of
        // the segment.
        for (const auto& child : s.Children) Segment(child);
    }
    void Paragraph(const fb2::Paragraph* p) {
        if (p == nullptr) return;
        for (const auto& s : p->Text) Segment(s);
    }
    void Title(const fb2::Title* t) {
        if (t == nullptr) return;
        for (const auto& item : t->Items) Paragraph(item.Paragraph.get());
    }
    void Items(const fb2::List<fb2::FlowItem>& items) {
        for (const auto& item : items) FlowItem(item);
    }
    void Epigraphs(const fb2::List<fb2::Epigraph>& epigraphs) {
        for (const auto& e : epigraphs) {
            Items(e.Flow.Items);
            for (const auto& p : e.TextAuthors) Paragraph(&p);
        }
    }
    void Poem(const fb2::Poem& poem) {
        Title(poem.Title.get());
        Epigraphs(poem.Epigraphs);
        for (const auto& p : poem.Subtitles) Paragraph(&p);
        for (const auto& stanza : poem.Stanzas) {
            Title(stanza.Title.get());
            Paragraph(stanza.Subtitle.get());
            for (const auto& v : stanza.Verses) Paragraph(&v);
        }
        for (const auto& p : poem.TextAuthors) Paragraph(&p);
    }
    // Cites lead back into Items and from there into this method, so nesting of any depth is
    // covered. A kind that matches no branch adds nothing.
    void FlowItem(const fb2::FlowItem& item) {
        const std::string_view kind = item.Kind;
        if (kind == fb2::kFlowParagraph) {
            Paragraph(item.Paragraph().get());
        } else if (kind == fb2::kFlowSubtitle) {
            Paragraph(item.Subtitle().get());
        } else if (kind == fb2::kFlowImage) {
            if (item.Image()) Href(item.Image()->Href, item.Image()->Alt);
        } else if (kind == fb2::kFlowTable) {
            if (!item.Table()) return;
            for (const auto& row : item.Table()->Rows)
                for (const auto& cell : row.Cells)
                    for (const auto& s : cell.Content) Segment(s);
        } else if (kind == fb2::kFlowCite) {
            if (!item.Cite()) return;
            Items(item.Cite()->Items);
            for (const auto& p : item.Cite()->TextAuthors) Paragraph(&p);
        } else if (kind == fb2::kFlowPoem) {
            if (item.Poem()) Poem(*item.Poem());
        }
    }
    void Section(const fb2::Section& s) {
        if (s.Image) Href(s.Image->Href, s.Image->Alt);
        Title(s.Title.get());
        Epigraphs(s.Epigraphs);
        if (s.Annotation) Items(s.Annotation->Items);
        for (const auto& item : s.Content) {
            // Subsections and ordinary flow share one content list, and this test tells them
            // apart.
            if (item.Kind == "section" && item.Section())
                Section(*item.Section());
            else
                FlowItem(item);
        }
    }

private:
    UsedImageIDs& out_;
    UsedImageIDs* withAlt_;
};

// ---- referenced names ----

void CollectNames(const Value& v, std::set<std::string, std::less<>>& out) {
    // A resource name can be held as a string, a symbol given by name, a symbol read with its
    // text, or a bare symbol id, which Name turns into text. All four end up in the same set, so
    // the caller can compare plain strings.
    if (const auto* s = v.As<StructValue>()) {
        if (const Value* name = s->Find(SymResourceName)) {
            if (const auto* str = name->As<std::string>(); str && !str->empty()) out.insert(*str);
            if (const auto* local = name->As<SymbolByNameValue>(); local && !local->name.empty())
                out.insert(local->name);
            if (const auto* read = name->As<ReadSymbolValue>(); read && !read->text.empty()) out.insert(read->text);
            if (const auto* sym = name->As<SymbolValue>()) out.insert(Name(sym->id));
        }
        // The search goes on through every field even after a name was found, because a struct
        // that names one resource can hold nested entries that name others.
        for (const auto& f : *s) CollectNames(f.value, out);
    } else if (const auto* ss = v.As<StringStruct>()) {
        for (const auto& f : *ss) CollectNames(f.value, out);
    } else if (const auto* l = v.As<ListValue>()) {
        for (const auto& item : *l) CollectNames(item, out);
    } else if (const auto* p = v.As<model::PackedList>()) {
        p->ForEach([&out](const Value& item) { CollectNames(item, out); });
    }
}

bool IsSVG(std::string_view mime) { return common::EqualFoldAscii(common::TrimSpace(mime), "image/svg+xml"); }

// The raw bytes of a prepared image without copying them.
Bytes ImageBytes(const std::shared_ptr<const content::BookImage>& img) {
    // The pointer shares ownership of the whole image but points at its data, so the image stays
    // alive as long as these bytes are in use.
    return Bytes(std::shared_ptr<const std::string>(img, &img->Data));
}

// Two fragments are made from one number: a description named "e<n>" and the bytes, named by the
// location that the description holds. That shared location is the only tie between them, so both
// must come from the same n.
void AddRaster(ImageResources& out, const std::string& id, std::int64_t n,
               const std::shared_ptr<const content::BookImage>& img, KFXSymbol format) {
    const std::string name = makeResourceName(n);
    const std::string location = makeResourceLocation(n);
    StructValue ext = NewExternalResource(location, format, std::string(formatMIME(format)), img->Dim.Width,
                                          img->Dim.Height);
    ext.Set(SymResourceName, SymbolByNameValue{name});
    out.External.push_back(NewNamedFragment(SymExtResource, name, std::move(ext)));
    out.Raw.push_back(NewNamedFragment(SymRawMedia, location, RawValue{ImageBytes(img)}));
    out.Info[id] = imageResourceInfo{name, img->Dim.Width, img->Dim.Height, nullptr};
}

}  // namespace

// The result is a set of ids as the book writes them; whether an image exists for each is not
// checked here.
UsedImageIDs collectUsedImageIDs(const fb2::FictionBook& book, bool withAnnotation, UsedImageIDs* withAlt) {
    UsedImageIDs out;
    ImageWalk walk(out, withAlt);
    const auto& ti = book.Description.TitleInfo;
    // Only the first cover image counts.
    if (!ti.Coverpage.empty()) walk.Href(ti.Coverpage.front().Href, ti.Coverpage.front().Alt);
    // Vignette ids are stored without a '#' to strip and have no alternative text, so they bypass
    // Href and never reach withAlt.
    for (const auto& [pos, id] : book.VignetteIDs)
        if (!id.empty()) out.insert(id);
    if (withAnnotation && ti.Annotation) walk.Items(ti.Annotation->Items);
    for (const auto& body : book.Bodies) {
        if (body.Image) walk.Href(body.Image->Href, body.Image->Alt);
        walk.Title(body.Title.get());
        walk.Epigraphs(body.Epigraphs);
        for (const auto& s : body.Sections) walk.Section(s);
    }
    return out;
}

std::string makeResourceName(std::int64_t n) { return "e" + toBase36(n); }
std::string makeResourceLocation(std::int64_t n) { return "resource/rsrc" + toBase36(n); }

// Case and surrounding spaces do not matter. Every other type, SVG included, gives -1, which
// callers test as a negative value.
KFXSymbol imageFormatSymbol(std::string_view mime) {
    const std::string t = common::ToLower(common::TrimSpace(mime));
    if (t == "image/jpeg" || t == "image/jpg") return SymFormatJPG;
    if (t == "image/png") return SymFormatPNG;
    if (t == "image/gif") return SymFormatGIF;
    return KFXSymbol(-1);
}

std::string_view formatMIME(KFXSymbol format) {
    switch (format) {
        case SymFormatJPG: return "image/jpg";
        case SymFormatPNG: return "image/png";
        case SymFormatGIF: return "image/gif";
        default: return "";
    }
}

StructValue NewExternalResource(std::string location, KFXSymbol format, std::string mime, std::int64_t width,
                                std::int64_t height) {
    StructValue s = StructValue().SetSymbol(SymFormat, format).SetString(SymMIME, std::move(mime)).SetString(
        SymLocation, std::move(location));
    // An unknown size is left out rather than written as 0.
    if (width > 0) s.SetInt(SymResourceWidth, width);
    if (height > 0) s.SetInt(SymResourceHeight, height);
    return s;
}

ImageResources buildImageResourceFragments(const content::BookImages& images, std::string_view coverID,
                                           const config::ImagesConfig& cfg, common::OutputFmt format,
                                           const ulog::Logger& log) {
    ImageResources out;
    std::vector<std::string_view> ids;
    ids.reserve(images.size());
    for (const auto& [id, img] : images) ids.push_back(id);
    // Sorting ties the numbering to the ids, whatever order the map yields. The views point at the
    // map's own keys, so the lookup below always finds its image.
    std::sort(ids.begin(), ids.end());
    std::int64_t counter = 0;
    for (std::string_view idView : ids) {
        const std::string id(idView);
        std::shared_ptr<const content::BookImage> img = images.find(id)->second;
        if (!img || img->Data.empty()) continue;
        KFXSymbol fmt = imageFormatSymbol(img->MimeType);
        const bool svg = IsSVG(img->MimeType);
        if (fmt < 0 && !svg) continue;
        // Images skipped above take no number. The number is fixed before any conversion, so an
        // SVG that falls back to rasterizing keeps it, and one whose raster has no usable format
        // leaves a gap.
        const std::int64_t n = ++counter;
        if (svg) {
            const bool cover = id == coverID;
            // The cover is always rasterized, even with both settings off. The log line below is
            // limited to the settings, so a cover alone does not trigger it.
            bool rasterize = cover || cfg.RasterizeSVG || cfg.RemoveTransparency;
            if (cfg.RasterizeSVG || cfg.RemoveTransparency) {
                log.Debug("Rasterizing SVG as requested by configuration",
                          {ulog::String("id", id), ulog::String("filename", img->Filename),
                           ulog::Bool("rasterize_svg", cfg.RasterizeSVG),
                           ulog::Bool("remove_transparency", cfg.RemoveTransparency)});
            }
            if (!rasterize) {
                // Vector artwork is recorded in Info alone, with no description or raw fragment
                // added here; its location is kept inside the artwork. The continue below keeps it
                // from also being added as a raster.
                auto art = compileKVGArtwork(img->Data);
                if (art) {
                    art->Source = img;
                    art->ImageID = id;
                    art->Location = makeResourceLocation(n);
                    std::int64_t w = img->Dim.Width, h = img->Dim.Height;
                    // If either side is missing, both are taken from the artwork, rounded up: 99.2
                    // by 50 becomes 100 by 50. Mixing one side from each source could distort the
                    // proportions.
                    if (w <= 0 || h <= 0) {
                        w = static_cast<std::int64_t>(std::ceil(art->Width));
                        h = static_cast<std::int64_t>(std::ceil(art->Height));
                    }
                    out.Info[id] = imageResourceInfo{makeResourceName(n), w, h,
                                                     std::make_shared<const kvgArtwork>(std::move(*art))};
                    continue;
                }
                log.Debug("Falling back to SVG rasterization for Kindle output",
                          {ulog::String("id", id), ulog::String("filename", img->Filename), ulog::Err(art.error())});
            }
            fb2::BinaryObject bin{id, "image/svg+xml", img->Data, img->BuiltinVignette};
            img = std::make_shared<const content::BookImage>(content::RasterizeSVG(bin, format, cover, cfg, log));
            // From here on img is the raster, so its own type and size are what AddRaster writes,
            // not those of the SVG.
            fmt = imageFormatSymbol(img->MimeType);
            if (fmt < 0) continue;
        }
        AddRaster(out, id, n, img, fmt);
    }
    return out;
}

std::set<std::string, std::less<>> collectReferencedResourceNames(const FragmentList* content) {
    std::set<std::string, std::less<>> out;
    if (content == nullptr) return out;
    for (const auto& f : content->All()) CollectNames(f->Value, out);
    return out;
}

void CollectResourceNames(const Value& v, std::set<std::string, std::less<>>& out) { CollectNames(v, out); }

ImageResources filterImageResources(std::vector<Fragment> external, std::vector<Fragment> raw,
                                    imageResourceInfoByID info, const std::set<std::string, std::less<>>& referenced) {
    ImageResources out;
    // With nothing referenced no resource is kept, so the result is empty.
    if (referenced.empty()) return out;
    std::set<std::string, std::less<>> locations;
    for (auto& f : external) {
        if (f.FIDName.empty() || !referenced.contains(f.FIDName)) continue;
        const auto* s = f.Value.As<StructValue>();
        if (s == nullptr) continue;
        // The locations of the kept descriptions decide which raw bytes survive, which is why this
        // loop must run before the next one. If only "e2" is referenced, its description stays,
        // then the bytes at "resource/rsrc2", and those of "e1" go.
        if (auto loc = s->GetString(SymLocation)) locations.emplace(*loc);
        out.External.push_back(std::move(f));
    }
    for (auto& f : raw)
        if (locations.contains(f.FIDName)) out.Raw.push_back(std::move(f));
    // Info is filtered by resource name rather than by description, so vector artwork, which has
    // no description from the build step, is kept too when it is referenced.
    for (auto& [id, entry] : info)
        if (referenced.contains(entry.ResourceName)) out.Info.emplace(id, std::move(entry));
    return out;
}

// 0 stands for a foreign or unreadable location. It cannot be mistaken for a built image, since
// their numbers start at 1.
std::int64_t resourceLocationIndex(std::string_view location) {
    constexpr std::string_view kPrefix = "resource/rsrc";
    if (!location.starts_with(kPrefix)) return 0;
    location.remove_prefix(kPrefix.size());
    return parseBase36(location).value_or(0);
}

std::int64_t nextResourceLocationIndex(const std::vector<Fragment>& raw) {
    // The highest number wins and gaps stay unused: "resource/rsrc3" and "resource/rsrcz" give 36.
    // An empty list gives 1.
    std::int64_t highest = 0;
    for (const auto& f : raw) highest = std::max(highest, resourceLocationIndex(f.FIDName));
    return highest + 1;
}

}  // namespace zevo::convert::kfx
