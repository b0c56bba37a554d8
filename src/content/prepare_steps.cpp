// Stand-alone pieces of content preparation: the declared-encoding hook, vignettes,
// the default cover, the work directory and the debug copy of the tree.
#include "content/prepare_steps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <unordered_set>

#include <fmt/format.h>

#include "common/files.h"
#include "common/quote.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "utils/charset/charset.h"
#include "utils/mime/mime.h"
#include "xml/write.h"

namespace zevo::content {

namespace fs = std::filesystem;

namespace {

}  // namespace

// The hook captures the logger and the flag by value, so it does not depend on the caller's
// reference staying alive until the XML is read.
xml::CharsetHook MakeCharsetHook(const utils::log::Logger& log, bool bomDecoded) {
    return [log, bomDecoded](std::string_view label, std::string_view input) -> common::Result<std::string> {
        // A byte-order mark was decoded before the XML was read: the text is UTF-8 now,
        // whatever the declaration still says.
        if (bomDecoded) return std::string(input);
        // The cut at kCharsetWindow bytes can fall inside a multi-byte character. Without trimming
        // that tail, valid UTF-8 would fail the check below and be decoded a second time.
        std::string_view window = utils::charset::TrimIncompleteUTF8(input.substr(0, kCharsetWindow));
        // A window of pure ASCII is valid UTF-8 too but proves nothing, since a legacy-encoded
        // book may open with a long ASCII stretch. Such input goes on to the declared decoder.
        if (common::utf8::Valid(window) && utils::charset::ContainsNonASCII(window)) {
            log.Warn("XML declares non-UTF-8 encoding but content is valid UTF-8, ignoring declared encoding",
                     {utils::log::String("declared", label)});
            return std::string(input);
        }
        auto decoder = utils::charset::Decoder::ForLabel(label);
        if (!decoder) return common::Fail(decoder.error());
        return decoder->Decode(input);
    };
}

std::string SniffImageType(std::string_view data) {
    std::string_view type = utils::mime::Sniff(data);
    // SVG is XML text, so a sniffer may report it as text; the "<svg" search, which is
    // case-sensitive and covers the whole data, settles it.
    if (type.starts_with("text/") && data.find("<svg") != std::string_view::npos) return "image/svg+xml";
    return std::string(type);
}

// A vignette is a small picture; a file past this is not one.
constexpr std::uint64_t kMaxVignetteFileSize = 256 * 1024 * 1024;

// Goes through the eight positions in table order and leaves out those with an empty setting. The
// first file that cannot be read or is no image fails the whole call. Ids stay empty here, because
// NormalizeLinks picks them once the ids of the book are known.
common::Result<VignetteImages> PrepareVignettes(const config::VignettesConfig& cfg,
                                                const std::map<common::VignettePos, std::string_view>& builtins) {
    const struct {
        common::VignettePos pos;
        const std::string* setting;
        std::string_view key;
    } settings[] = {
        {common::VignettePosBookTitleTop(), &cfg.Book.TitleTop, "document.vignettes.book.title_top"},
        {common::VignettePosBookTitleBottom(), &cfg.Book.TitleBottom, "document.vignettes.book.title_bottom"},
        {common::VignettePosChapterTitleTop(), &cfg.Chapter.TitleTop, "document.vignettes.chapter.title_top"},
        {common::VignettePosChapterTitleBottom(), &cfg.Chapter.TitleBottom, "document.vignettes.chapter.title_bottom"},
        {common::VignettePosChapterEnd(), &cfg.Chapter.End, "document.vignettes.chapter.end"},
        {common::VignettePosSectionTitleTop(), &cfg.Section.TitleTop, "document.vignettes.section.title_top"},
        {common::VignettePosSectionTitleBottom(), &cfg.Section.TitleBottom, "document.vignettes.section.title_bottom"},
        {common::VignettePosSectionEnd(), &cfg.Section.End, "document.vignettes.section.end"},
    };
    VignetteImages out;
    for (const auto& [pos, setting, key] : settings) {
        if (setting->empty()) continue;
        // The word is matched exactly, so a file of that name has to be given with a path, such as
        // "./builtin".
        if (*setting == "builtin") {
            auto it = builtins.find(pos);
            // A position with no built-in picture is left out, not treated as an error.
            if (it == builtins.end()) continue;
            out.emplace(pos, fb2::BinaryObject{.ID = {},
                                               .ContentType = "image/svg+xml",
                                               .Data = std::string(it->second),
                                               .BuiltinVignette = true});
            continue;
        }
        auto data = common::ReadFile(*setting, kMaxVignetteFileSize, key);
        if (!data) {
            return common::Fail(common::Error::Wrap(
                data.error(), fmt::format("failed to read vignette file {}", common::Quote(*setting))));
        }
        // The type comes from the bytes, not from the file name, and must be taken before the data
        // is moved into the binary below.
        std::string type = SniffImageType(*data);
        if (!type.starts_with("image/")) {
            return common::Failf("vignette file {} has unsupported content type {} (only image/* types are supported)",
                                 common::Quote(*setting), common::Quote(type));
        }
        out.emplace(pos,
                    fb2::BinaryObject{
                        .ID = {}, .ContentType = std::move(type), .Data = std::move(*data), .BuiltinVignette = false});
    }
    return out;
}

// Stores the cover as a new binary and makes it the only coverpage image. The id is returned bare,
// while the href carries a leading "#", matching what CoverRefID gives for a book's own cover.
std::string AddDefaultCover(fb2::FictionBook& book, std::string_view coverData, bool prepared,
                            const utils::log::Logger& log) {
    // The set holds views into the ids of book.Binaries. It must not be used after the push_back
    // below, which may move those strings.
    std::unordered_set<std::string_view> ids;
    for (const fb2::BinaryObject& b : book.Binaries) ids.insert(b.ID);
    std::string id;
    // Takes the lowest free number: with "cover_0" and "cover_1" present, the new id is "cover_2".
    for (int n = 0;; ++n) {
        id = fmt::format("cover_{}", n);
        if (!ids.contains(id)) break;
    }
    log.Info("Adding default cover image", {utils::log::String("id", id)});
    book.Binaries.push_back(fb2::BinaryObject{
        .ID = id,
        .ContentType = SniffImageType(coverData),
        .Data = std::string(coverData),
        .BuiltinVignette = false,
        .Prepared = prepared});
    auto& coverpage = book.Description.TitleInfo.Coverpage;
    // The coverpage may still hold an image with an empty href, which Prepare counts as no cover.
    coverpage.clear();
    coverpage.push_back(fb2::InlineImage{.Href = "#" + id, .Type = {}, .Alt = {}});
    return id;
}

// Creates a new directory on each call. Removing it is left to the caller; Prepare does so through
// WorkDirGuard when a later step fails.
common::Result<std::string> MakeWorkDir() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string tmpl = (base / "zevo-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so tmpl holds the real path afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) return common::Fail(common::ErrnoError("mkdirtemp", tmpl, errno));
    return tmpl;
}

namespace {

// The span of the value of the declaration's encoding pseudo-attribute in head (the
// text between "<?xml" and "?>"), without its quotes; npos when there is none.
std::pair<std::size_t, std::size_t> EncodingValue(std::string_view head) {
    constexpr std::pair<std::size_t, std::size_t> kNone{std::string_view::npos, 0};
    // An "encoding" not followed by "=" is passed over and the search goes on, while a missing or
    // unclosed quote ends it.
    for (std::size_t at = head.find("encoding"); at != std::string_view::npos; at = head.find("encoding", at + 1)) {
        std::size_t p = at + 8;
        while (p < head.size() && (head[p] == ' ' || head[p] == '\t' || head[p] == '\r' || head[p] == '\n')) ++p;
        if (p >= head.size() || head[p] != '=') continue;
        ++p;
        while (p < head.size() && (head[p] == ' ' || head[p] == '\t' || head[p] == '\r' || head[p] == '\n')) ++p;
        if (p >= head.size() || (head[p] != '"' && head[p] != '\'')) return kNone;
        std::size_t close = head.find(head[p], p + 1);
        if (close == std::string_view::npos) return kNone;
        // For <?xml version="1.0" encoding="koi8-r" the word starts at 20, the opening quote is at
        // 29 and the closing one at 36, giving {30, 6}.
        return {p + 1, close - p - 1};
    }
    return kNone;
}

}  // namespace

// The hook turns the text into UTF-8 while the declaration may still name the old encoding. The
// copy's declaration is changed to match, or a viewer would misread the dump.
std::string DebugCopyOfTree(const xml::Document& doc) {
    std::string out = xml::ToString(doc);
    if (!out.starts_with("<?xml")) return out;
    std::size_t end = out.find("?>");
    if (end == std::string::npos) return out;
    // Only the text before the first "?>" is searched, so the word "encoding" in the book itself
    // is never touched.
    auto [at, len] = EncodingValue(std::string_view(out).substr(0, end));
    // The npos test has to come first, since substr throws on a start past the end.
    if (at == std::string_view::npos || common::EqualFoldAscii(std::string_view(out).substr(at, len), "utf-8"))
        return out;
    out.replace(at, len, "UTF-8");
    return out;
}

}  // namespace zevo::content
