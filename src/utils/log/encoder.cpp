#include "utils/log/encoder.h"

#include <charconv>
#include <cmath>
#include <type_traits>

#include "common/controls.h"
#include "common/timefmt.h"
#include "common/utf8.h"

namespace zevo::utils::log {
namespace {

constexpr char kHex[] = "0123456789abcdef";

template <typename T>
void AppendNumber(std::string& out, T v) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

void AppendFloat(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "\"NaN\"";
    } else if (std::isinf(v)) {
        out += v > 0 ? "\"+Inf\"" : "\"-Inf\"";
    } else {
        char buf[400];  // the longest fixed form of a double
        auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        out.append(buf, res.ptr);
    }
}

void AppendError(std::string& out, std::string_view key, const common::Error& err, bool plain);

// One element of a "<key>Causes" list: an object holding the error under "error".
void AppendCause(std::string& out, const common::Error& err) {
    out += '{';
    AppendError(out, "error", err, false);
    out += '}';
}

// The members an error field adds: its message under key and, for a joined group,
// the list of its parts under key + "Causes". Errors carry no detailed form beyond
// their message, so no "<key>Verbose" member ever differs from the message and none
// is written.
void AppendError(std::string& out, std::string_view key, const common::Error& err, bool plain) {
    AppendJSONString(out, key);
    out += ": ";
    AppendJSONString(out, err.Message());
    if (plain || !err.IsJoined()) return;
    out += ", ";
    std::string causes(key);
    causes += "Causes";
    AppendJSONString(out, causes);
    out += ": [";
    bool first = true;
    for (const auto& part : err.Joined()) {
        if (!first) out += ", ";
        first = false;
        AppendCause(out, part);
    }
    out += ']';
}

void AppendField(std::string& out, const Field& f, bool plain_errors) {
    if (const auto* err = std::get_if<common::Error>(&f.value)) {
        AppendError(out, f.key, *err, plain_errors);
        return;
    }
    AppendJSONString(out, f.key);
    out += ": ";
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                AppendJSONString(out, v);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
                AppendNumber(out, v);
            } else if constexpr (std::is_same_v<T, double>) {
                AppendFloat(out, v);
            } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
                AppendJSONString(out, common::FormatDuration(v));
            } else if constexpr (std::is_same_v<T, Clock::time_point>) {
                AppendJSONString(out, common::FormatISOMillisLocal(v));
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                out += '[';
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i) out += ", ";
                    AppendJSONString(out, v[i]);
                }
                out += ']';
            }
        },
        f.value);
}

}  // namespace

std::string_view LevelText(Level l, bool color) {
    if (!color) return LevelName(l);
    switch (l) {
        case Level::Debug: return "\x1b[35mDEBUG\x1b[0m";
        case Level::Info: return "\x1b[34mINFO\x1b[0m";
        case Level::Warn: return "\x1b[33mWARN\x1b[0m";
        case Level::Error: return "\x1b[31mERROR\x1b[0m";
        case Level::DPanic: return "\x1b[31mDPANIC\x1b[0m";
        case Level::Panic: return "\x1b[31mPANIC\x1b[0m";
        case Level::Fatal: return "\x1b[31mFATAL\x1b[0m";
    }
    return LevelName(l);
}

std::string_view ShortSourcePath(std::string_view file) {
    auto last = file.rfind('/');
    if (last == std::string_view::npos || last == 0) return file;
    auto prev = file.rfind('/', last - 1);
    return prev == std::string_view::npos ? file : file.substr(prev + 1);
}

namespace {

// "\u" and four hexadecimal digits of a character below U+10000.
void AppendRuneEscape(std::string& out, char32_t r) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xF];
}

// Appends text (a message or a logger name) with the characters that would break the
// line or act on a terminal escaped as in JSON strings: line feed, carriage return
// and tab as "\n", "\r", "\t", the other controls and the direction overrides as
// "\u" escapes. Everything else, backslashes included, is kept as it is.
void AppendPlainText(std::string& out, std::string_view s) {
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!common::MayBeginControlOrBidi(c)) {
            ++i;
            continue;
        }
        std::size_t size = 1;
        char32_t r = 0;
        if (!common::utf8::ValidAt(s, i, r, size) || !common::IsControlOrBidi(r)) {
            i += size;
            continue;
        }
        out.append(s.data() + run, i - run);
        switch (r) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: AppendRuneEscape(out, r);
        }
        i += size;
        run = i;
    }
    out.append(s.data() + run, s.size() - run);
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
    out += '"';
    std::size_t run = 0;  // start of the pending run of bytes copied unchanged
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        std::size_t size = 1;
        char32_t r = c;
        if (c >= 0x80) {
            r = common::utf8::Decode(s, i, size);
            if (!(r == common::utf8::kRuneError && size == 1) && !common::IsControlOrBidi(r)) {
                i += size;
                continue;
            }
        }
        out.append(s.data() + run, i - run);
        if (size > 1 || c == 0x7F) {
            // A C1 control, DEL or a direction override: escaped, so that no terminal
            // acts on it and no text reads reordered.
            AppendRuneEscape(out, r);
            i += size;
            run = i;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c >= 0x80) {
                    out += "\\ufffd";
                } else {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                }
        }
        ++i;
        run = i;
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

void AppendLine(std::string& out, const Entry& e, const LineFormat& f) {
    bool any = false;
    auto sep = [&] {
        if (any) out += '\t';
        any = true;
    };
    if (f.time) {
        sep();
        out += common::FormatISOMillisLocal(e.time);
    }
    sep();
    out += LevelText(e.level, f.color);
    if (!e.logger.empty()) {
        sep();
        AppendPlainText(out, e.logger);
    }
    if (f.caller && e.where.file_name() != nullptr && *e.where.file_name() != '\0') {
        sep();
        out += ShortSourcePath(e.where.file_name());
        out += ':';
        AppendNumber(out, static_cast<std::uint64_t>(e.where.line()));
    }
    sep();
    AppendPlainText(out, e.message);
    if (!e.fields.empty()) {
        out += "\t{";
        for (std::size_t i = 0; i < e.fields.size(); ++i) {
            if (i) out += ", ";
            AppendField(out, e.fields[i], f.plain_errors);
        }
        out += '}';
    }
    out += '\n';
}

std::string FormatLine(const Entry& e, const LineFormat& f) {
    std::string out;
    AppendLine(out, e, f);
    return out;
}

}  // namespace zevo::utils::log
