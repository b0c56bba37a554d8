// Repairing links and image references: the not-found placeholder, the vignette
// binaries, and broken, empty or unrecognised hrefs turned into bracketed text.
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "content/normalize.h"
#include "fb2/read.h"

namespace zevo::content {

namespace {

namespace log = utils::log;
using fb2::ElementRef;
using fb2::InlineSegment;

// "<prefix>-N" with the first N from 0 that is not an id of the book.
std::string FirstFreeID(const fb2::IDIndex& ids, std::string_view prefix) {
    for (int n = 0;; ++n) {
        std::string id = fmt::format("{}-{}", prefix, n);
        if (!ids.contains(id)) return id;
    }
}

// The text a link shows: text segments as they are, other kinds by their children.
void AppendLinkText(const InlineSegment& seg, std::string& out) {
    if (seg.Kind == fb2::kInlineText) {
        out.append(seg.Text);
        return;
    }
    for (const InlineSegment& c : seg.Children) AppendLinkText(c, out);
}

std::string BrokenLinkText(std::string_view target, const InlineSegment& seg, std::string_view type) {
    std::string out;
    AppendLinkText(seg, out);
    if (!out.empty()) out.push_back(' ');
    if (target.empty() || type == fb2::kRefEmptyHrefLink) {
        out.append("[empty link]");
    } else if (type == fb2::kRefBrokenLink) {
        out.append("[broken external link: ").append(target).append("]");
    } else {
        out.append("[broken link: #").append(target).append("]");
    }
    return out;
}

template <typename T>
T* Last(const ElementRef& ref) {
    if (ref.Path.empty()) return nullptr;
    auto* p = std::get_if<T*>(&ref.Path.back());
    return p ? *p : nullptr;
}

class LinkRepair {
public:
    LinkRepair(fb2::FictionBook& book, const fb2::IDIndex& ids, const log::Logger& log)
        : book_(book), ids_(ids), log_(log) {}

    void Run(const fb2::ReverseLinkIndex& links) {
        for (const auto& [key, refs] : links) {
            for (const ElementRef& ref : refs) Repair(key, ref);
        }
    }

private:
    // Each reference is judged by its own kind: an internal link and a plain href can
    // share a key, and a valid internal link must not be broken because of its
    // neighbour (nor an unrecognised href kept because of it).
    void Repair(const std::string& key, const ElementRef& ref) {
        const std::string_view type = ref.Type;
        if (type == fb2::kRefExternalLink) return;
        // A reference inside a link already turned into text is no longer in the book.
        if (auto* seg = Last<InlineSegment>(ref); seg && detachedSegs_.contains(seg)) return;
        if (type == fb2::kRefEmptyHrefLink) {
            log_.Warn("Link with empty href detected", {log::String("location", fb2::FormatRefPath(ref.Path))});
            Replace(ref, "");
        } else if (type == fb2::kRefBrokenLink) {
            log_.Warn("Broken external link detected", {log::String("location", fb2::FormatRefPath(ref.Path))});
            Replace(ref, key);
        } else if (!ids_.contains(key)) {
            log_.Warn("Broken internal link detected",
                      {log::String("target", key), log::String("location", fb2::FormatRefPath(ref.Path))});
            Replace(ref, key);
        }
    }

    void Replace(const ElementRef& ref, const std::string& target) {
        const std::string_view type = ref.Type;
        const std::string placeholder = "#" + book_.NotFoundImageID;
        if (type == fb2::kRefCoverpage) {
            if (auto* img = Last<fb2::InlineImage>(ref)) {
                img->Href = placeholder;
                log_.Debug("Broken coverpage image link redirected to not found image",
                           {log::String("original", target)});
                EnsurePlaceholder();
            }
        } else if (type == fb2::kRefBlockImage) {
            if (auto* img = Last<fb2::Image>(ref)) {
                img->Href = placeholder;
                log_.Debug("Broken block image link redirected to not found image", {log::String("original", target)});
                EnsurePlaceholder();
            }
        } else if (type == fb2::kRefInlineImage) {
            if (auto* seg = Last<InlineSegment>(ref); seg && seg->Image()) {
                seg->Image()->Href = placeholder;
                log_.Debug("Broken inline image link redirected to not found image",
                           {log::String("original", target)});
                EnsurePlaceholder();
            }
        } else if (type == fb2::kRefInlineLink || type == fb2::kRefBrokenLink || type == fb2::kRefEmptyHrefLink) {
            if (auto* seg = Last<InlineSegment>(ref)) {
                InlineSegment text;
                text.Kind = fb2::kInlineText;
                text.Text = BrokenLinkText(target, *seg, type);
                // Other references of this pass may point into the children being
                // replaced (an image inside a broken link): keep them alive until the
                // pass ends.
                if (!seg->Children.empty()) {
                    Detach(seg->Children);
                    detached_.push_back(std::move(seg->Children));
                }
                *seg = std::move(text);
            }
        }
    }

    void Detach(const fb2::List<InlineSegment>& segs) {
        for (const InlineSegment& s : segs) {
            detachedSegs_.insert(&s);
            Detach(s.Children);
        }
    }

    void EnsurePlaceholder() {
        if (placeholderPresent_) return;
        placeholderPresent_ = true;
        for (const fb2::BinaryObject& b : book_.Binaries)
            if (b.ID == book_.NotFoundImageID) return;
        fb2::BinaryObject bin;
        bin.ID = book_.NotFoundImageID;
        bin.ContentType = "image/svg+xml";
        bin.Data = std::string(fb2::NotFoundImage());
        book_.Binaries.push_back(std::move(bin));
    }

    fb2::FictionBook& book_;
    const fb2::IDIndex& ids_;
    const log::Logger& log_;
    bool placeholderPresent_ = false;
    std::vector<fb2::List<InlineSegment>> detached_;
    std::unordered_set<const InlineSegment*> detachedSegs_;
};

}  // namespace

LinkIndexes NormalizeLinks(fb2::FictionBook& book, const VignetteImages& vignettes, const utils::log::Logger& log,
                           bool paths) {
    LinkIndexes out;
    out.IDs = fb2::BuildIDIndex(book, paths);
    book.NotFoundImageID = FirstFreeID(out.IDs, "not-found");
    book.VignetteIDs.clear();
    for (const auto& [pos, image] : vignettes) {
        std::string id = FirstFreeID(out.IDs, pos.String());
        fb2::BinaryObject bin = image;
        bin.ID = id;
        book.VignetteIDs[pos] = std::move(id);
        book.Binaries.push_back(std::move(bin));
    }
    {
        fb2::ReverseLinkIndex before = fb2::BuildReverseLinkIndex(book, log);
        LinkRepair(book, out.IDs, log).Run(before);
    }
    out.Links = fb2::BuildReverseLinkIndex(book, log, paths);
    return out;
}

}  // namespace zevo::content
