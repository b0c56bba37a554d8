// The EPUB writer's run: the chapter list with its generated pages, the page-map
// pages reserved for them, the images kept, the archive written entry by entry in
// the work directory, and the copy or re-pack to the temporary output path.
#include "convert/epub/generate.h"

#include <sys/stat.h>

#include <cerrno>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <system_error>

#include "common/formats.h"
#include "common/heap.h"
#include "convert/epub/package.h"
#include "convert/epub/package_docs.h"
#include "convert/epub/render.h"
#include "css/parser.h"
#include "css/text.h"
#include "xml/write.h"

namespace zevo::convert::epub {

using common::Error;
using common::Fail;
using common::Ok;
using common::Status;

namespace {

namespace fs = std::filesystem;
namespace ulog = utils::log;

Status Wrapped(const Status& s, std::string_view context) {
    if (s) return Ok();
    return Fail(Error::Wrap(s.error(), context));
}

// A chapter's text as an entry; a large one (the footnotes document of a book of very
// many notes) is streamed, so that its compressed bytes need no buffer of its size.
Status WriteChapterText(ZipWriter& zw, const std::string& name, std::string text) {
    if (text.size() < DocumentOut::kStreamAbove) return WriteDataToZip(zw, name, std::move(text));
    if (auto s = zw.BeginStream(name); !s) return s;
    if (auto s = zw.WriteStream(text); !s) return s;
    std::string().swap(text);
    return zw.EndStream();
}

// A chapter's document as an entry, its links fixed by fixer first (none: it has none
// to fix).
Status WriteXHTMLChapter(ZipWriter& zw, ChapterData& ch, const LinkFixer* fixer) {
    std::string_view file = ch.Filename();
    if (auto hash = file.find('#'); hash != std::string_view::npos) file = file.substr(0, hash);
    const std::string name = ContentEntryName(file);
    if (ch.Frozen) {
        FrozenDocument& d = *ch.Frozen;
        if (d.Packed) {
            // The head was compressed while the book rendered; the rest follows it.
            PackedText& packed = *d.Packed;
            if (fixer != nullptr) {
                if (auto s = fixer->WriteFixed(ch, [&packed](std::string_view piece) { return packed.Write(piece); });
                    !s)
                    return s;
            } else {
                common::Status written = Ok();
                d.ForEachPart(0, d.Size(), [&](std::string_view part) {
                    if (written) written = packed.Write(part);
                });
                if (!written) return written;
                d.ReleaseText();
            }
            if (auto s = packed.Finish(); !s) return s;
            return zw.AddPacked(name, std::move(packed));
        }
        if (fixer != nullptr && d.Size() >= DocumentOut::kStreamAbove) {
            // A large text goes into the archive as its links are fixed, never copied.
            if (auto s = zw.BeginStream(name); !s) return s;
            if (auto s = fixer->WriteFixed(ch, [&zw](std::string_view piece) { return zw.WriteStream(piece); }); !s)
                return s;
            return zw.EndStream();
        }
        if (fixer != nullptr) fixer->Fix(ch);
        if (!d.Pieces.empty() && d.Size() >= DocumentOut::kStreamAbove) {
            // A large text goes into the archive a piece at a time.
            if (auto s = zw.BeginStream(name); !s) return s;
            common::Status written = Ok();
            d.ForEachPart(0, d.Size(), [&](std::string_view part) {
                if (written) written = zw.WriteStream(part);
            });
            if (!written) return written;
            d.ReleaseText();
            return zw.EndStream();
        }
        return WriteChapterText(zw, name, d.TakeText());
    }
    if (fixer != nullptr) fixer->Fix(ch);
    // The tree goes once it is written out, before the text is compressed.
    std::string text;
    xml::WriteDocument(text, *ch.Doc, xml::EscapeMode::Entities);
    ch.FootnoteBodies = HoldsFootnoteBodies(*ch.Doc);
    ch.Doc.reset();
    return WriteChapterText(zw, name, std::move(text));
}

Status WriteImages(ZipWriter& zw, const content::BookImages& images) {
    for (const auto& [id, img] : images) {
        if (!img) continue;
        if (auto s = zw.AddView(ContentEntryName(img->Filename), img->Data); !s)
            return Fail(common::Wrapf(s.error(), "unable to write image {}", id));
    }
    return Ok();
}

Status WriteStylesheet(ZipWriter& zw, const content::Content& c) {
    std::string buffer;
    const css::Parser parser = css::NewParser();
    for (const fb2::Stylesheet& sheet : c.Book->Stylesheets) {
        if (sheet.Type != "text/css") continue;
        std::map<std::string, std::string, std::less<>> urls;
        for (const fb2::StylesheetResource& res : sheet.Resources) urls.emplace(res.OriginalURL, res.Filename);
        css::Stylesheet parsed = parser.Parse(sheet.Data);
        for (const fb2::StylesheetResource& res : sheet.Resources) {
            if (auto s = zw.AddView(ContentEntryName(res.Filename), res.Data); !s)
                return Fail(common::Wrapf(s.error(), "unable to write stylesheet resource {}", res.Filename));
        }
        // A reference the package does not answer (refused, missing or remote, each
        // logged when the book was prepared) would lead a reading system nowhere or onto
        // the network: what holds one is left out.
        css::RemoveReferences(
            parsed, [&urls](std::string_view url) { return url.starts_with("data:") || urls.contains(url); });
        parsed.RewriteURLs([&urls](std::string_view url) {
            auto it = urls.find(url);
            return it == urls.end() ? std::string(url) : it->second;
        });
        std::ostringstream out;
        if (css::WriteResult w = parsed.WriteTo(out); !w.status) return Fail(w.status.error());
        buffer += out.str();
        buffer.push_back('\n');
    }
    return WriteDataToZip(zw, ContentEntryName("stylesheet.css"), std::move(buffer));
}

// Creates dir and its missing parents (mode 0755 before the umask).
Status MkdirAll(const fs::path& dir) {
    if (dir.empty()) return Ok();
    fs::path cur;
    for (const fs::path& part : dir) {
        cur /= part;
        if (::mkdir(cur.c_str(), 0755) == 0) continue;
        int err = errno;
        std::error_code ec;
        if (fs::is_directory(cur, ec)) continue;  // there already (or not ours to make, as "/")
        if (err == EEXIST) err = ENOTDIR;
        return Fail(common::ErrnoError("mkdir", cur.string(), err));
    }
    return Ok();
}

// Runs a function when the scope ends.
template <class F>
class Defer {
public:
    explicit Defer(F f) : f_(std::move(f)) {}
    ~Defer() { f_(); }
    Defer(const Defer&) = delete;
    Defer& operator=(const Defer&) = delete;

private:
    F f_;
};

}  // namespace

Status Generate(const common::Context& ctx, const content::Content& c, const std::string& outputPath,
                const std::string& finalOutputPath, const config::DocumentConfig& cfg, bool /*overwrite*/,
                const ulog::Logger& log) {
    if (ctx.Canceled()) return Fail(ctx.Err().error());
    const std::string& shown = finalOutputPath.empty() ? outputPath : finalOutputPath;
    if (shown != outputPath) {
        log.Info("EPUB generation starting",
                 {ulog::String("format", common::String(c.OutputFormat)), ulog::String("output", shown),
                  ulog::String("temporary_file", outputPath)});
    } else {
        log.Info("EPUB generation starting",
                 {ulog::String("format", common::String(c.OutputFormat)), ulog::String("output", shown)});
    }
    const auto started = std::chrono::steady_clock::now();

    // The body of the run; its result decides the completion record below.
    auto run = [&]() -> Status {
        const std::string work = (fs::path(c.WorkDir) / "book.epub.tmp").string();
        if (auto s = Wrapped(MkdirAll(fs::path(outputPath).parent_path()), "unable to create output directory"); !s)
            return s;
        auto created = ZipWriter::Create(work);
        if (!created) return Fail(Error::Wrap(created.error(), "unable to create output file"));
        ZipWriter& zw = **created;

        if (auto s = Wrapped(WriteMimetype(zw), "unable to write mimetype"); !s) return s;
        if (auto s = Wrapped(WriteContainer(zw), "unable to write container"); !s) return s;

        content::WriterState st(c);
        Renderer r(c, st, cfg, log);
        r.FreezeFinishedDocuments(true);
        const bool annotation = cfg.Annotation.Enable && c.Book->Description.TitleInfo.Annotation != nullptr;
        const bool cover = HasCoverPage(c);
        const bool tocPage = cfg.TOCPage.Placement != common::TOCPagePlacementNone;
        const bool tocBefore = cfg.TOCPage.Placement == common::TOCPagePlacementBefore;
        // Without generated pages in front, a finished chapter that has no links to fix
        // goes into the package at once, so a book of many chapters is not held whole.
        if (!annotation && !(tocPage && tocBefore)) {
            r.WriteFinishedDocuments([&](ChapterData& ch) -> Status {
                if (auto s = ctx.Check("epub.write"); !s) return s;
                if (auto s = WriteXHTMLChapter(zw, ch, nullptr); !s)
                    return Fail(common::Wrapf(s.error(), "unable to write chapter {}", ch.ID()));
                return zw.PackPending(ctx);
            });
        }

        std::vector<ChapterData> chapters;
        IDToFileMap idToFile;
        auto convert = [&]() -> Status {
            auto res = r.ConvertToXHTML(ctx);
            if (!res) return Fail(Error::Wrap(res.error(), "unable to convert content"));
            chapters = std::move(res->first);
            idToFile = std::move(res->second);
            return Ok();
        };
        if (c.PageSize < 1) {
            if (auto s = convert(); !s) return s;
        } else {
            // Each generated page takes a page of its own, in reading order.
            std::string annotationFile, tocFile;
            if (tocPage) tocFile = r.GenerateUniqueID("toc-page").second;
            if (annotation) annotationFile = r.GenerateUniqueID("annotation-page").second;
            st.ResetPageMap();
            if (cover) st.ForceNewPage("cover.xhtml");
            if (tocPage && tocBefore) st.ForceNewPage(tocFile);
            if (annotation) st.ForceNewPage(annotationFile);
            if (auto s = convert(); !s) return s;
            if (tocPage && !tocBefore) st.ForceNewPage(tocFile);
        }

        // Generated pages carry no page markers.
        st.PageTrackingEnabled = false;

        // The rendered chapters sit between the generated pages put in front of them and
        // those put behind.
        const std::size_t rendered = chapters.size();
        std::size_t front = 0;
        if (annotation) {
            chapters.insert(chapters.begin(), GenerateAnnotation(r, cfg.Annotation));
            ++front;
        }
        if (tocPage) {
            ChapterData page = GenerateTOCPage(r, chapters, cfg.TOCPage, idToFile);
            if (tocBefore) {
                chapters.insert(chapters.begin(), std::move(page));
                ++front;
            } else {
                chapters.push_back(std::move(page));
            }
        }

        // The map of the rendered chapters, brought up to date with the generated pages
        // rather than collected anew.
        AddRenderedIDsAround(idToFile, chapters, front, front + rendered, log);

        // Each document's links are fixed as it is written (the fixer's list of files
        // goes before the navigation is made).
        for (const LinkFixer fixer(chapters, idToFile, log); ChapterData& ch : chapters) {
            if (ch.Written) ch.Frozen.reset();
            if (!ch.Doc && !ch.Frozen) continue;
            if (auto s = ctx.Check("epub.write"); !s) return s;
            if (auto s = WriteXHTMLChapter(zw, ch, &fixer); !s)
                return Fail(common::Wrapf(s.error(), "unable to write chapter {}", ch.ID()));
            if (auto s = zw.PackPending(ctx); !s) return s;
            // The serialised bytes are all the archive needs from here on; the package
            // document only asks whether this one held the footnote bodies.
            if (ch.Doc) ch.FootnoteBodies = HoldsFootnoteBodies(*ch.Doc);
            ch.Doc.reset();
            ch.Frozen.reset();
        }

        // What the chapter documents and their compression left free goes back to the
        // system before the package documents are made.
        common::TrimHeap();

        // The images the chapters show and the cover; all of them when nothing was shown.
        if (!c.CoverID.empty()) st.UsedImageIDs[c.CoverID] = true;
        content::BookImages used;
        const content::BookImages* images = &c.ImagesIndex;
        if (!c.ImagesIndex.empty() && !st.UsedImageIDs.empty()) {
            for (const auto& [id, flag] : st.UsedImageIDs) {
                if (auto it = c.ImagesIndex.find(id); it != c.ImagesIndex.end()) used.emplace(id, it->second);
            }
            images = &used;
        }
        if (auto s = Wrapped(WriteImages(zw, *images), "unable to write images"); !s) return s;
        if (auto s = Wrapped(WriteStylesheet(zw, c), "unable to write stylesheet"); !s) return s;
        if (!c.CoverID.empty()) {
            if (auto s = Wrapped(WriteCoverPage(zw, c, cfg, log), "unable to write cover page"); !s) return s;
        }
        if (auto s = Wrapped(WriteOPF(zw, c, *images, cfg, chapters, log), "unable to write OPF"); !s) return s;
        if (auto s = zw.PackPending(ctx); !s) return s;
        if (common::Traits(c.OutputFormat).EPUB3) {
            if (auto s = Wrapped(WriteNav(zw, c, st, cfg, chapters, idToFile, r.IDs()), "unable to write NAV"); !s)
                return s;
        } else {
            if (auto s = Wrapped(WriteNCX(zw, c, st, chapters, cfg, idToFile, r.IDs()), "unable to write NCX"); !s)
                return s;
            if (auto s = zw.PackPending(ctx); !s) return s;
            if (c.PageSize > 0 && c.AdobeDE) {
                if (auto s = Wrapped(WritePageMap(zw, st), "unable to write page-map"); !s) return s;
            }
        }

        if (auto s = Wrapped(zw.Close(ctx), "unable to close output archive"); !s) return s;
        if (auto s = Wrapped(zw.CloseFile(), "unable to finalize output file"); !s) return s;
        Defer removeWork([&work] {
            std::error_code ec;
            fs::remove(work, ec);
        });
        return cfg.FixZip ? CopyZipWithoutDataDescriptors(work, outputPath) : CopyFile(work, outputPath);
    };

    Status result = run();
    if (result) {
        log.Info("EPUB generation completed", {ulog::Duration("elapsed", std::chrono::steady_clock::now() - started)});
    }
    return result;
}

}  // namespace zevo::convert::epub
