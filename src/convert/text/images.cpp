// Images: plain-text placeholders, and in Markdown placeholders, image files in a
// folder beside the output, or data URIs.
#include <unicode/uchar.h>

#include "common/base64.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "convert/text/companions.h"
#include "convert/text/renderer.h"
#include "utils/mime/mime.h"

namespace zevo::convert::text {

namespace {

// Only one leading "#" is dropped, so " #pic1 " and "pic1" both give "pic1". A blank href or a
// lone "#" gives "", which bookImage turns into a null image.
std::string ImgIDFromHref(std::string_view href) {
    href = common::TrimSpace(href);
    if (href.starts_with('#')) href.remove_prefix(1);
    return std::string(href);
}

// An image missing from the index still gets a label, its own id. The result is empty only when
// the href holds no id, and callers then put the word "image" there.
std::string ImageRefLabel(std::string_view href, const content::BookImages& index) {
    std::string id = ImgIDFromHref(href);
    if (id.empty()) return {};
    if (auto it = index.find(id); it != index.end() && it->second && !isBlank(it->second->Filename)) {
        return it->second->Filename;
    }
    return id;
}

}  // namespace

// Letters, digits, "-", "_" and "." are kept, and each other character becomes one "_". For "../my
// book" the loop makes ".._my_book" and the trimming leaves "my_book". Input such as ".." leaves
// nothing, so callers must allow for an empty result.
std::string safeAssetPathSegment(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0, size = 0; i < s.size(); i += size) {
        char32_t r = 0;
        if (!common::utf8::ValidAt(s, i, r, size)) {
            // A broken byte counts as one character, so the loop moves on by exactly one byte and
            // tries to decode again from the next.
            size = 1;
            out.push_back('_');
            continue;
        }
        if (r == '-' || r == '_' || r == '.' || u_isalpha(static_cast<UChar32>(r)) ||
            u_isdigit(static_cast<UChar32>(r))) {
            out.append(s.substr(i, size));
        } else {
            out.push_back('_');
        }
    }
    // Trimming byte by byte cannot cut a character in half, because "." and "_" are ASCII and
    // never occur inside a longer UTF-8 sequence.
    std::size_t b = 0, e = out.size();
    while (b < e && (out[b] == '.' || out[b] == '_')) ++b;
    while (e > b && (out[e - 1] == '.' || out[e - 1] == '_')) --e;
    return out.substr(b, e - b);
}

// The document's own id comes first, then the source file name without its extension, so "war.fb2"
// gives "images-war". With neither, the name is empty and externalImageTarget writes no file.
std::string markdownAssetsDirName(const content::Content* c) {
    if (c == nullptr || !c->Book) return {};
    std::string id(common::TrimSpace(c->Book->Description.DocumentInfo.ID));
    if (id.empty()) {
        std::string_view base = common::BaseName(c->SrcName);
        if (base == "." || base == "/") base = {};
        base.remove_suffix(common::Extension(base).size());
        id = std::string(base);
    }
    if (id.empty()) return {};
    return "images-" + safeAssetPathSegment(id);
}

// The extension of the stored file name wins over the MIME type, of whose known extensions the
// first is taken.
std::string imageExt(const content::BookImage& img) {
    if (std::string_view ext = common::Extension(img.Filename); !ext.empty()) return std::string(ext);
    if (auto exts = utils::mime::ExtensionsByType(img.MimeType); exts && !exts->empty()) {
        return std::string(exts->front());
    }
    return {};
}

// The pointer is borrowed from the image index and must not be freed. It is null for a blank or
// unknown id, and also when the index entry itself holds null.
const content::BookImage* Renderer::bookImage(std::string_view id) const {
    id = common::TrimSpace(id);
    if (id.empty()) return nullptr;
    auto it = s_.c.ImagesIndex.find(std::string(id));
    return it == s_.c.ImagesIndex.end() ? nullptr : it->second.get();
}

void Renderer::image(const fb2::Image* img) {
    if (img == nullptr) return;
    std::string label;
    for (std::string_view candidate : {std::string_view(img->Alt), std::string_view(img->Title)}) {
        if (std::string_view t = common::TrimSpace(candidate); !t.empty()) {
            label = std::string(t);
            break;
        }
    }
    if (label.empty()) label = ImageRefLabel(img->Href, s_.c.ImagesIndex);
    if (label.empty()) label = "image";
    if (md()) {
        // The label goes in unescaped, because markdownImage does the escaping and doing it here
        // too would double the backslashes.
        add(markdownImage(ImgIDFromHref(img->Href), label));
    } else {
        add("[Image: " + label + "]");
    }
}

// Returns text for the surrounding paragraph instead of adding a block as image() does.
std::string Renderer::inlineImage(const fb2::InlineImage* img) {
    if (img == nullptr) return {};
    std::string label(common::TrimSpace(img->Alt));
    if (label.empty()) label = ImageRefLabel(img->Href, s_.c.ImagesIndex);
    if (label.empty()) label = "image";
    if (md()) return markdownImage(ImgIDFromHref(img->Href), label);
    return "[Image: " + label + "]";
}

std::string Renderer::markdownImage(std::string_view id, std::string_view rawLabel) {
    std::string_view label = common::TrimSpace(rawLabel);
    if (label.empty()) label = "image";
    const common::MarkdownImageMode mode = s_.cfg.Images.Markdown;
    // Either mode falls through to the placeholder at the end when it gets an empty target, so a
    // picture that cannot be delivered still leaves its label in the text.
    if (mode == common::MarkdownImageModeExternal) {
        if (std::string target = externalImageTarget(id); !target.empty()) {
            return "![" + common::ReplaceAll(escapeMDInline(label), "|", "\\|") + "](" + escapeMDURL(target) + ")";
        }
    } else if (mode == common::MarkdownImageModeEmbedded) {
        if (std::string target = embeddedImageTarget(id); !target.empty()) {
            return "![" + common::ReplaceAll(escapeMDInline(label), "|", "\\|") + "](" + target + ")";
        }
    }
    return "[Image: " + escapeMDInline(label) + "]";
}

// Writes the image into the image folder (once per image and render) and gives the
// link target relative to the output, or "" when the image cannot be written: the
// caller then shows a placeholder.
std::string Renderer::externalImageTarget(std::string_view rawID) {
    const std::string id(common::TrimSpace(rawID));
    const content::BookImage* img = bookImage(id);
    if (img == nullptr || img->Data.empty() || isBlank(img->Filename) || isBlank(s_.outputPath)) return {};
    // This lookup comes before the interruption check, so an image already written keeps its link
    // even once the render is being stopped.
    if (auto it = s_.images.written.find(id); it != s_.images.written.end()) return it->second;
    if (interruptedAtImage()) return {};

    ImageFolder& f = s_.images;
    // The name is settled once per render. A second claim might give a different folder and
    // scatter the images, so the flag is set even when the name came out empty.
    if (!f.dirNameKnown) {
        f.dirName = markdownAssetsDirName(&s_.c);
        if (f.claims != nullptr && !f.dirName.empty())
            f.dirName = f.claims->Claim(common::DirName(common::TrimSpace(s_.outputPath)), f.dirName);
        f.dirNameKnown = true;
    }
    if (f.dirName.empty() || f.failed) return {};
    const std::string dir = f.root + "/" + f.dirName;
    // The folder is made only when the first image needs it. A failure is remembered, so later
    // images go straight to their placeholders.
    if (!f.created) {
        if (!common::MkdirAll(dir, 0755)) {
            f.failed = true;
            return {};
        }
        f.created = true;
    }
    // Only the last part of the stored name is used, so "pics/a.png" is written as "a.png".
    std::string name(common::BaseName(img->Filename));
    if (name == "." || name == "/" || name == ".." || isBlank(name)) {
        name = safeAssetPathSegment(id) + imageExt(*img);
        // An id with no usable characters would leave just an extension as the name, and such an
        // image is refused.
        if (isBlank(name) || name.starts_with('.')) return {};
    }
    if (!common::WriteFile(dir + "/" + name, img->Data)) return {};
    std::string target = f.dirName + "/" + name;
    // Recorded only after a successful write, so a failed image is tried again at its next
    // reference.
    f.written.emplace(id, target);
    return target;
}

// Nothing is remembered between calls: each reference to an image encodes it again and carries its
// own full copy.
std::string Renderer::embeddedImageTarget(std::string_view id) const {
    const content::BookImage* img = bookImage(id);
    if (img == nullptr || img->Data.empty() || isBlank(img->MimeType)) return {};
    if (interruptedAtImage()) return {};
    std::string out = "data:" + img->MimeType + ";base64,";
    out.reserve(out.size() + common::base64::EncodedLen(img->Data.size()));
    common::base64::AppendEncode(out, img->Data);
    return out;
}

}  // namespace zevo::convert::text
