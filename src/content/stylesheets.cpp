/*
 * Puts the default stylesheet in front of the book's own, then parses each CSS sheet once for two
 * results: page-break flags, which build up from sheet to sheet and are stored on the book at the
 * end, and external references, which become the sheet's resources. A reference passes a check of
 * its scheme and then goes to the Resolver, which takes "#id" from the book's binaries and
 * anything else from a file below a base directory. One Resolver serves all sheets, so the names
 * it gives do not clash between them, and a file it loads joins the book's binaries too. A
 * reference that cannot be resolved is logged and left out; the pass goes on.
 */
#include "content/stylesheets.h"

#include <charconv>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "common/strings.h"
#include "content/resource_file.h"
#include "css/parser.h"
#include "css/text.h"
#include "utils/mime/mime.h"

namespace zevo::content {
namespace {

namespace log = utils::log;
using common::Error;
using common::Errorf;

constexpr std::string_view kCSSType = "text/css";

// ---- resource kinds, types and names ----

bool IsFontType(std::string_view mime) {
    return mime.starts_with("font/") || mime.starts_with("application/font-") ||
           mime.starts_with("application/x-font-") || mime == "application/vnd.ms-fontobject";
}

// Images land in "other" as well; only fonts have a folder of their own.
std::string_view FolderFor(std::string_view mime) { return IsFontType(mime) ? "fonts" : "other"; }

// The MIME type of a file extension (with its dot, any letter case); empty when unknown.
std::string_view ExtToMimeType(std::string_view ext) {
    const std::string lower = common::AsciiLower(ext);
    if (lower == ".ttf") return "font/ttf";
    if (lower == ".otf") return "font/otf";
    if (lower == ".woff") return "font/woff";
    if (lower == ".woff2") return "font/woff2";
    if (lower == ".eot") return "application/vnd.ms-fontobject";
    if (lower == ".svg") return "image/svg+xml";
    // An empty answer makes FromFile look at the bytes instead, which is how a ".png" gets its
    // type.
    return {};
}

// The extension given to a file name without one; empty for other types.
std::string_view MimeTypeToExt(std::string_view mime) {
    if (mime == "font/ttf" || mime == "application/font-sfnt" || mime == "application/x-font-ttf") return ".ttf";
    if (mime == "font/otf" || mime == "application/x-font-otf") return ".otf";
    if (mime == "font/woff" || mime == "application/font-woff") return ".woff";
    if (mime == "font/woff2" || mime == "application/font-woff2") return ".woff2";
    if (mime == "application/vnd.ms-fontobject") return ".eot";
    if (mime == "image/svg+xml") return ".svg";
    return {};
}

// Whether the bytes of a font file begin with the signature of its type; other types
// are not checked.
bool ValidateLoadedResource(std::string_view mime, std::string_view data) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the NUL bytes in the length. As a plain C string this signature would
    // end at its first byte, become empty and match every file.
    if (mime == "font/ttf") return data.starts_with("\x00\x01\x00\x00\x00"sv);
    if (mime == "font/otf") return data.starts_with("OTTO\x00"sv);
    if (mime == "font/woff") return data.starts_with("wOFF\x00\x01\x00\x00"sv);
    if (mime == "font/woff2") return data.starts_with("wOF2\x00\x01\x00\x00"sv);
    return true;
}

std::string_view LastElement(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A binary id made from a file name: one leading "#", every "..", one leading "/" go;
// the last path element stays; "" or "." gives "".
std::string SanitizeResourceFilename(std::string_view text) {
    // For example "#../fonts/a/" becomes "../fonts/a/", then "/fonts/a/", then "fonts/a", and
    // gives "a". Trailing slashes must go before LastElement, which would otherwise return an
    // empty name.
    if (text.starts_with('#')) text.remove_prefix(1);
    const std::string s = common::ReplaceAll(text, "..", "");
    std::string_view v = s;
    if (v.starts_with('/')) v.remove_prefix(1);
    while (!v.empty() && v.back() == '/') v.remove_suffix(1);
    v = LastElement(v);
    if (v == ".") return {};
    return std::string(v);
}

// ---- references ----

struct ExternalRef {
    std::string URL;
    // This is a view of a string literal, so it needs no owner; a context built at run time would
    // have to outlive the reference.
    std::string_view Context;  // "import", "font-face" or "other"
};

// The references of one parsed stylesheet, each once (the first context stays), in order
// of discovery: imports, font-face sources, and url() in the property values of rules,
// media blocks included whatever their query.
std::vector<ExternalRef> CollectReferences(const css::Stylesheet& sheet) {
    std::vector<ExternalRef> refs;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string_view url, std::string_view context) {
        // Addresses are compared as exact text, so "a.ttf" and "A.ttf" are two references. The
        // emplace both tests and records, and comes second so that an empty address is never
        // recorded.
        if (url.empty() || !seen.emplace(url).second) return;
        refs.push_back({std::string(url), context});
    };
    auto add_rule = [&](const css::Rule& rule) {
        for (const auto& [name, value] : rule.Properties) {
            if (value.Raw.find("url(") == std::string::npos) continue;
            for (const auto& m : css::FindURLs(value.Raw)) add(m.address, "other");
        }
    };
    for (const auto& item : sheet.Items) {
        if (item.Import) {
            // Only the address is taken: the imported sheet is not parsed here, and its address
            // goes through the same resolution as a font's. One that is only white space trims to
            // nothing and is dropped by add.
            add(common::TrimSpace(*item.Import), "import");
        } else if (item.FontFace) {
            for (const auto& m : css::FindURLs(item.FontFace->Src)) add(m.address, "font-face");
        } else if (item.Rule) {
            add_rule(*item.Rule);
        } else if (item.MediaBlock) {
            for (const auto& rule : item.MediaBlock->Rules) add_rule(rule);
        }
    }
    return refs;
}

// ---- page-break rules ----

template <typename F>
void ForEachRule(const css::Stylesheet& sheet, F&& f) {
    // Visits rules in sheet order, which ReadPageBreakRules relies on for later rules to win.
    // Rules in a media block count whatever its query says, so one under "print" can overwrite a
    // plain rule before it.
    for (const auto& item : sheet.Items) {
        if (item.Rule) {
            f(*item.Rule);
        } else if (item.MediaBlock) {
            for (const auto& rule : item.MediaBlock->Rules) f(rule);
        }
    }
}

// The depth a "section-title-h<N>" class names (2 to 6), or none.
std::optional<int> SectionClassDepth(std::string_view cls) {
    constexpr std::string_view prefix = "section-title-h";
    if (!cls.starts_with(prefix)) return std::nullopt;
    std::string_view rest = cls.substr(prefix.size());
    // from_chars does not accept a leading plus sign, so it is taken off here: "section-title-h+3"
    // gives 3.
    if (rest.starts_with('+')) rest.remove_prefix(1);
    long long n = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    // The number must fill the whole rest of the name: "h3x" gives none, as do a bare "h" and a
    // number too large for long long.
    if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    if (n < 2 || n > 6) return std::nullopt;
    return static_cast<int>(n);
}

// Null means the rule lacks the property and counts as no break, as does any other value, such as
// "avoid".
bool BreaksAlways(const css::Value* v) { return v != nullptr && common::EqualFoldAscii(v->Raw, "always"); }

// Lays the rules of one stylesheet over the section map and the body-title value; later
// rules overwrite earlier ones.
void ReadPageBreakRules(const css::Stylesheet& sheet, std::map<int, bool>& sections, bool& body_title) {
    ForEachRule(sheet, [&](const css::Rule& rule) {
        const std::string& cls = rule.Selector.Class;
        if (auto depth = SectionClassDepth(cls)) {
            // A rule for a section class writes its depth even without the property, as false. A
            // key in the map therefore means that the class was seen, not that it breaks.
            sections[*depth] = BreaksAlways(rule.Properties.Get("page-break-before"));
        } else if (cls == "body-title") {
            // Unlike the section classes, a body-title rule without the property changes nothing,
            // so the value from earlier rules or from the book stays.
            if (const css::Value* v = rule.Properties.Get("page-break-before")) body_title = BreaksAlways(v);
        }
    });
}

// Builds JSON-like text for the log, depths ascending as the map keeps them: depth 2 on and 4 off
// give {"2":true,"4":false}, and an empty map gives {}.
std::string FormatBreaks(const std::map<int, bool>& breaks) {
    std::string out = "{";
    for (const auto& [depth, on] : breaks) {
        if (out.size() > 1) out += ',';
        fmt::format_to(std::back_inserter(out), "\"{}\":{}", depth, on);
    }
    out += '}';
    return out;
}

// ---- resolution ----

class Resolver {
public:
    Resolver(fb2::FictionBook& book, const log::Logger& log) : book_(book), log_(log) {
        // When two binaries share an id, the later one replaces the earlier in the index.
        for (auto& bin : book_.Binaries) index_[bin.ID] = &bin;
        for (const auto& sheet : book_.Stylesheets)
            for (const auto& res : sheet.Resources) filenames_.insert(common::ToLower(res.Filename));
    }

    // The resource for one reference, or none (the reason logged). base is the directory
    // local files are read from; empty when local files are not read at all.
    std::optional<fb2::StylesheetResource> Resolve(const ExternalRef& ref, std::string_view base) {
        if (ref.URL.starts_with('#')) return FromBinary(ref);
        return FromFile(ref, base);
    }

private:
    std::optional<fb2::StylesheetResource> FromBinary(const ExternalRef& ref) {
        const std::string id = ref.URL.substr(1);
        auto it = index_.find(id);
        if (it == index_.end()) {
            log_.Warn("Stylesheet references non-existent binary",
                      {log::String("url", ref.URL), log::String("id", id), log::String("context", ref.Context)});
            return std::nullopt;
        }
        const fb2::BinaryObject& bin = *it->second;
        fb2::StylesheetResource res;
        res.OriginalURL = ref.URL;
        res.ResolvedID = id;
        res.MimeType = bin.ContentType;
        res.Data = bin.Data;
        // False marks data that was already in the book as a binary; FromFile sets true for data
        // read from disk.
        res.Loaded = false;
        std::string_view name = LastElement(id);
        // An id is not a path: one without a usable last element still needs a file name.
        if (name.empty() || name == "." || name == "..") name = "resource";
        // Each call takes a new name, so a binary "a.ttf" of a font type, referenced from two
        // sheets, is "fonts/a.ttf" in the first and "fonts/a-1.ttf" in the second.
        res.Filename = UniqueFilename(MakeFilename(bin.ContentType, name));
        log_.Debug("Resolved stylesheet resource from binary",
                   {log::String("url", ref.URL), log::String("id", id), log::String("filename", res.Filename),
                    log::String("mime", res.MimeType), log::Int("bytes", static_cast<std::int64_t>(res.Data.size()))});
        return res;
    }

    // All checks come before an id, a file name or a binary is made, so a refused file leaves the
    // book and both lookup tables as they were. Keep new checks above that point.
    std::optional<fb2::StylesheetResource> FromFile(const ExternalRef& ref, std::string_view base) {
        auto refuse = [&](const Error& err) {
            log_.Warn("Unable to load stylesheet resource from file",
                      {log::String("url", ref.URL), log::String("basePath", base), log::String("context", ref.Context),
                       log::Err(err)});
            return std::nullopt;
        };
        // This test must stay ahead of the read: ReadFileBelow takes an empty directory as ".",
        // and the book's references would then be read from the working directory.
        if (base.empty()) return refuse(Error("local files are read only for a book from a plain file"));
        auto data = ReadFileBelow(base, ref.URL);
        if (!data) return refuse(data.error());

        const std::string_view elem = LastElement(ref.URL);
        const auto dot = elem.rfind('.');
        // A known extension decides the type without a look at the content; sniffing is only for
        // the rest, including names without a dot.
        std::string_view mime = dot == std::string_view::npos ? std::string_view{} : ExtToMimeType(elem.substr(dot));
        if (mime.empty()) mime = utils::mime::Sniff(*data);
        // Only what a stylesheet can use is packaged: fonts and images.
        if (!IsFontType(mime) && !mime.starts_with("image/"))
            return refuse(Errorf("resource type {} is neither a font nor an image", mime));
        if (!ValidateLoadedResource(mime, *data)) {
            log_.Warn("Loaded stylesheet resource failed validation",
                      {log::String("url", ref.URL), log::String("path", ref.URL), log::String("context", ref.Context)});
            return std::nullopt;
        }

        std::string id = SanitizeResourceFilename(elem.substr(0, dot == std::string_view::npos ? elem.size() : dot));
        // A name such as ".ttf" has nothing before its dot and needs a made-up id: with three
        // binaries in the book it is "loaded-resource-3".
        if (id.empty()) id = fmt::format("loaded-resource-{}", book_.Binaries.size());
        // The id has lost its extension, so "a.ttf" and "a.woff" both ask for "a"; the second one
        // gets "a-1".
        id = UniqueID(std::move(id));

        fb2::StylesheetResource res;
        res.OriginalURL = ref.URL;
        res.ResolvedID = id;
        res.MimeType = std::string(mime);
        // The bytes are moved out of data here, so what follows must take them from res, as the
        // new binary does.
        res.Data = std::move(*data);
        res.Loaded = true;
        // The folders of the reference are dropped: "sub/a.ttf" is packaged as "fonts/a.ttf".
        res.Filename = UniqueFilename(MakeFilename(mime, elem));

        fb2::BinaryObject& bin = book_.Binaries.push_back({.ID = id, .ContentType = res.MimeType, .Data = res.Data});
        // Indexing the new binary marks its id as taken for UniqueID and lets a later "#id"
        // reference find it through FromBinary.
        index_[id] = &bin;
        log_.Info("Loaded stylesheet resource from file",
                  {log::String("url", ref.URL), log::String("path", ref.URL), log::String("id", id),
                   log::String("filename", res.Filename), log::String("mime", res.MimeType),
                   log::Int("bytes", static_cast<std::int64_t>(res.Data.size()))});
        return res;
    }

    static std::string MakeFilename(std::string_view mime, std::string_view name) {
        std::string out = fmt::format("{}/{}", FolderFor(mime), name);
        // Any dot counts as an extension, so "v1.2" stays as it is, while "serif" of type
        // "font/ttf" becomes "fonts/serif.ttf".
        if (name.find('.') == std::string_view::npos) out += MimeTypeToExt(mime);
        return out;
    }

    // Ids are compared with their letter case, unlike file names. The id is not reserved here: the
    // caller must add it to index_ before asking for another.
    std::string UniqueID(std::string id) const {
        if (!index_.contains(id)) return id;
        for (int n = 1;; ++n) {
            std::string candidate = fmt::format("{}-{}", id, n);
            if (!index_.contains(candidate)) return candidate;
        }
    }

    // The writers package every resource under its file name, and reading systems may
    // unpack onto case-insensitive file systems: a name already given (in any letter
    // case) gets "-1", "-2", ... before its extension.
    std::string UniqueFilename(std::string name) {
        // The insert reserves the name as well as testing it. Only the key is lowercased; the name
        // returned keeps its letters.
        if (filenames_.insert(common::ToLower(name)).second) return name;
        const std::size_t slash = name.rfind('/');
        const std::size_t elem = slash == std::string::npos ? 0 : slash + 1;
        std::size_t dot = name.rfind('.');
        // A dot that belongs to a folder or opens the file name does not start an extension, so a
        // second "fonts/.ttf" becomes "fonts/.ttf-1". In the usual case "fonts/A.ttf" after
        // "fonts/a.ttf" splits at the dot and becomes "fonts/A-1.ttf".
        if (dot == std::string::npos || dot <= elem) dot = name.size();
        const std::string_view stem = std::string_view(name).substr(0, dot);
        const std::string_view ext = std::string_view(name).substr(dot);
        for (int n = 1;; ++n) {
            std::string candidate = fmt::format("{}-{}{}", stem, n, ext);
            if (filenames_.insert(common::ToLower(candidate)).second) return candidate;
        }
    }

    fb2::FictionBook& book_;
    const log::Logger& log_;
    // The pointers do not own the binaries: they need the elements of book_.Binaries to stay where
    // they are while FromFile appends to it.
    std::unordered_map<std::string, fb2::BinaryObject*> index_;
    // Lowercased names with their folder, so "fonts/a" and "other/a" do not clash.
    std::unordered_set<std::string> filenames_;
};

}  // namespace

void NormalizeStylesheets(fb2::FictionBook& book, std::string_view book_dir, std::string_view default_css,
                          const log::Logger& log) {
    if (!default_css.empty()) {
        // The front position lets the book's own rules overwrite the default ones in the
        // page-break reading, and index 0 tells the loop below which sheet this is.
        book.Stylesheets.insert(book.Stylesheets.begin(),
                                fb2::Stylesheet{.Type = std::string(kCSSType), .Data = std::string(default_css), .Resources = {}});
        log.Debug("Added stylesheet for processing", {log::Int("bytes", static_cast<std::int64_t>(default_css.size()))});
    }
    // Leaving here keeps the page-break settings of the book untouched.
    if (book.Stylesheets.empty()) return;

    Resolver resolver(book, log);
    const css::Parser parser;
    std::map<int, bool> section_breaks;
    // Starting from the book's own value means that it is written back unchanged when no sheet
    // sets the property.
    bool body_title = book.BodyTitleNeedsBreak();
    for (std::size_t i = 0; i < book.Stylesheets.size(); ++i) {
        // This reference stays valid through the loop body, which adds to the binaries and to this
        // sheet's resources but not to the list of sheets.
        fb2::Stylesheet& sheet = book.Stylesheets[i];
        // The type must match exactly: "text/css; charset=utf-8" is skipped, and such a sheet
        // gives neither page breaks nor resources.
        if (sheet.Type != kCSSType) {
            log.Debug("Skipping non-CSS stylesheet", {log::String("type", sheet.Type)});
            continue;
        }
        const css::Stylesheet parsed = parser.Parse(sheet.Data);
        ReadPageBreakRules(parsed, section_breaks, body_title);

        const std::vector<ExternalRef> refs = CollectReferences(parsed);
        if (refs.empty()) continue;
        log.Debug("Found external references in stylesheet", {log::Int("count", static_cast<std::int64_t>(refs.size()))});
        // The default stylesheet is the program's or the user's own: its files are found
        // from the working directory. The book's are found beside the book, if at all.
        std::string_view base = book_dir;
        // Both tests are needed: without a default stylesheet, index 0 is the book's own first
        // sheet and keeps book_dir.
        if (i == 0 && !default_css.empty()) {
            base = ".";
            log.Debug("Resolving stylesheet resources from current directory");
        }
        for (const ExternalRef& ref : refs) {
            if (ref.URL.starts_with("data:")) {
                // A data URL carries the whole resource in its text, so only its first 50 bytes go
                // to the log.
                log.Debug("Skipping data URL", {log::String("url", std::string_view(ref.URL).substr(0, 50))});
            } else if (ref.URL.starts_with("http://") || ref.URL.starts_with("https://")) {
                log.Warn("External URL in stylesheet cannot be embedded in EPUB",
                         {log::String("url", ref.URL), log::String("context", ref.Context)});
            } else if (auto res = resolver.Resolve(ref, base)) {
                sheet.Resources.push_back(std::move(*res));
            }
        }
    }

    if (!section_breaks.empty())
        log.Debug("Extracted section page breaks from CSS", {log::String("breaks", FormatBreaks(section_breaks))});
    // The map is given away here, so anything that reads it, like the log line above, has to come
    // first.
    book.SetSectionPageBreaks(std::move(section_breaks));
    book.SetBodyTitlePageBreak(body_title);
    if (body_title) log.Debug("Body title page break detected in CSS");
}

}  // namespace zevo::content
