// Serialisation of a stylesheet as CSS text, in one exact format: items in order with an
// empty line between them, properties in ascending byte order of their names.
#include <ostream>
#include <streambuf>

#include "css/model.h"
#include "css/text.h"

namespace zevo::css {

namespace {

// Nothing is sorted or escaped here: the order is that of iterating props, and Raw goes out as it
// stands.
void AppendProperties(std::string& out, const Properties& props, std::string_view indent) {
    for (const auto& [name, value] : props) {
        out.append(indent);
        out.append(name);
        out.append(": ");
        out.append(value.Raw);
        out.append(";\n");
    }
}

// The indent applies to the selector and the closing brace, with properties two spaces deeper, so
// a rule inside a media block has its properties at four.
void AppendRule(std::string& out, const Rule& rule, std::string_view indent) {
    out.append(indent);
    out.append(rule.Selector.Raw);
    out.append(" {\n");
    std::string inner(indent);
    inner.append("  ");
    AppendProperties(out, rule.Properties, inner);
    out.append(indent);
    out.append("}\n");
}

void AppendFontFace(std::string& out, const FontFace& ff) {
    out.append("@font-face {\n");
    if (!ff.Family.empty()) {
        out.append("  font-family: \"");
        out.append(EscapeDoubleQuoted(ff.Family));
        out.append("\";\n");
    }
    // Empty descriptors are left out. Unlike the family, these values are written verbatim, so any
    // quotes must already be in them.
    auto line = [&](std::string_view name, const std::string& v) {
        if (v.empty()) return;
        out.append("  ");
        out.append(name);
        out.append(": ");
        out.append(v);
        out.append(";\n");
    };
    line("src", ff.Src);
    line("font-style", ff.Style);
    line("font-weight", ff.Weight);
    out.append("}\n");
}

void AppendMediaBlock(std::string& out, const MediaBlock& mb) {
    out.append("@media ");
    out.append(mb.Query.Raw);
    out.append(" {\n");
    for (std::size_t i = 0; i < mb.Rules.size(); ++i) {
        // Each rule ends with a line end, so one more before the next makes an empty line, with
        // none after the last.
        if (i > 0) out.append("\n");
        AppendRule(out, mb.Rules[i], "  ");
    }
    out.append("}\n");
}

// The first member set decides what is written, in the order tested here.
void AppendItem(std::string& out, const StylesheetItem& item) {
    if (item.Import) {
        out.append("@import url(\"");
        out.append(EscapeDoubleQuoted(*item.Import));
        out.append("\");\n");
    } else if (item.Rule) {
        AppendRule(out, *item.Rule, "");
    } else if (item.FontFace) {
        AppendFontFace(out, *item.FontFace);
    } else if (item.MediaBlock) {
        AppendMediaBlock(out, *item.MediaBlock);
    }
}

// A threshold, not a limit: the size is checked after a whole item, so the buffer can grow past
// it.
constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

WriteResult Stylesheet::WriteTo(std::ostream& out) const {
    WriteResult r;
    std::string buf;
    // Hands the buffered text to the stream; false after a short write.
    auto flush = [&]() -> bool {
        if (buf.empty()) return true;
        std::streamsize written = 0;
        try {
            // Writing through the stream buffer gives the exact byte count. A stream already in a
            // failed state yields null, leaving written at 0, which counts as a short write below.
            if (std::streambuf* sb = out ? out.rdbuf() : nullptr) {
                written = sb->sputn(buf.data(), static_cast<std::streamsize>(buf.size()));
            }
        } catch (...) {
            written = 0;
        }
        // Bytes taken before a short write still count in r.n.
        if (written > 0) r.n += written;
        if (written != static_cast<std::streamsize>(buf.size())) {
            try {
                // sputn doesn't touch the stream's state, so it is set by hand. setstate throws if
                // the caller enabled exceptions; that is swallowed so the failure is reported
                // through r.status.
                out.setstate(std::ios::badbit);
            } catch (...) {
            }
            r.status = common::Fail(common::Error("short write"));
            return false;
        }
        buf.clear();
        return true;
    };
    for (std::size_t i = 0; i < Items.size(); ++i) {
        if (i > 0) buf += '\n';
        AppendItem(buf, Items[i]);
        if (buf.size() >= kChunk && !flush()) return r;
    }
    // Sends what is left below the threshold. The result can be ignored because flush has already
    // stored a failure in r.
    flush();
    return r;
}

}  // namespace zevo::css
