#include "convert/pdf/debug_json.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "common/floatfmt.h"

namespace zevo::convert::pdf {

namespace {

// The library's escaping (invalid UTF-8 replaced by U+FFFD), then "<", ">" and "&"
// as \u escapes: outside the quotes of a text none of them can occur.
void appendJSONString(std::string& out, std::string_view v) {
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
