#include "convert/pdf/debug_json.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "common/floatfmt.h"
#include "common/utf8.h"

namespace zevo::convert::pdf {

namespace {

// The text held before it goes to the sink.
constexpr std::size_t kChunk = 1 << 20;

// Text the JSON form holds as it is: valid UTF-8 without quotes, backslashes, control
// characters or "<", ">" and "&".
bool plainJSONText(std::string_view v) {
    for (std::size_t i = 0; i < v.size();) {
        const auto c = static_cast<unsigned char>(v[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return false;
            ++i;
            continue;
        }
        char32_t r;
        std::size_t size;
        if (!common::utf8::ValidAt(v, i, r, size)) return false;
        i += size;
    }
    return true;
}

// Plain text as it is; other text by the library's escaping (invalid UTF-8 replaced by
// U+FFFD), then "<", ">" and "&" as \u escapes: outside the quotes of a text none of
// them can occur.
void appendJSONString(std::string& out, std::string_view v) {
    if (plainJSONText(v)) {
        out.push_back('"');
        out.append(v);
        out.push_back('"');
        return;
    }
    const std::string quoted =
        nlohmann::json(std::string(v)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (char c : quoted) {
        switch (c) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default: out.push_back(c);
        }
    }
}

}  // namespace

void pdfDebugJSON::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (counts_.empty()) return;
    if (counts_.back()++ > 0) out_.push_back(',');
    out_.push_back('\n');
    out_.append(2 * counts_.size(), ' ');
}

void pdfDebugJSON::close(char bracket) {
    const bool any = counts_.back() > 0;
    counts_.pop_back();
    if (any) {
        out_.push_back('\n');
        out_.append(2 * counts_.size(), ' ');
    }
    out_.push_back(bracket);
    if (sink_ && out_.size() >= kChunk) flush();
}

void pdfDebugJSON::flush() {
    if (!sink_ || out_.empty()) return;
    sink_(out_);
    out_.clear();
}

void pdfDebugJSON::beginObject() {
    beforeValue();
    out_.push_back('{');
    counts_.push_back(0);
}

void pdfDebugJSON::endObject() { close('}'); }

void pdfDebugJSON::beginArray() {
    beforeValue();
    out_.push_back('[');
    counts_.push_back(0);
}

void pdfDebugJSON::endArray() { close(']'); }

pdfDebugJSON& pdfDebugJSON::key(std::string_view k) {
    beforeValue();
    appendJSONString(out_, k);
    out_ += ": ";
    afterKey_ = true;
    return *this;
}

void pdfDebugJSON::str(std::string_view v) {
    beforeValue();
    appendJSONString(out_, v);
}

void pdfDebugJSON::num(double v) {
    beforeValue();
    if (!std::isfinite(v)) {
        if (error_.empty()) error_ = "json: unsupported value: " + common::FormatG(v);
        out_.push_back('0');
        return;
    }
    common::AppendG(out_, v);
}

void pdfDebugJSON::integer(std::int64_t v) {
    beforeValue();
    out_ += std::to_string(v);
}

void pdfDebugJSON::boolean(bool v) {
    beforeValue();
    out_ += v ? "true" : "false";
}

}  // namespace zevo::convert::pdf
