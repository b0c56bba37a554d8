// The JSON form of the debug dumps, written as it is built: objects and lists indented
// by two spaces a level, keys in the order they are given, text escaped by the JSON
// library with "<", ">" and "&" written as \u escapes, numbers in the shortest form
// that reads back as the same double. The *Omit forms leave a key out when its value
// is false, 0 or empty. With a sink the text is handed over in chunks as it grows, so a
// dump of any size holds little memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zevo::convert::pdf {

class pdfDebugJSON {
public:
    using Sink = std::function<void(std::string_view)>;

    pdfDebugJSON() = default;
    explicit pdfDebugJSON(Sink sink) : sink_(std::move(sink)) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The key of the next value in the open object.
    pdfDebugJSON& key(std::string_view k);

    void str(std::string_view v);
    void num(double v);  // a value that is not finite is an encoding error, written 0
    void integer(std::int64_t v);
    void boolean(bool v);

    void str(std::string_view k, std::string_view v) { key(k).str(v); }
    void num(std::string_view k, double v) { key(k).num(v); }
    void integer(std::string_view k, std::int64_t v) { key(k).integer(v); }
    void boolean(std::string_view k, bool v) { key(k).boolean(v); }
    void strOmit(std::string_view k, std::string_view v) {
        if (!v.empty()) str(k, v);
    }
    void numOmit(std::string_view k, double v) {
        if (v != 0) num(k, v);
    }
    void integerOmit(std::string_view k, std::int64_t v) {
        if (v != 0) integer(k, v);
    }
    void booleanOmit(std::string_view k, bool v) {
        if (v) boolean(k, v);
    }

    // The text not yet handed to the sink; without a sink the whole text, complete once
    // every object and list is closed.
    const std::string& text() const { return out_; }
    // Hands the text held to the sink.
    void flush();
    // The first encoding error ("json: unsupported value: +Inf"), or "".
    const std::string& error() const { return error_; }

private:
    void beforeValue();
    void close(char bracket);

    Sink sink_;
    std::string out_;
    std::vector<std::int64_t> counts_;  // values written per open object or list
    bool afterKey_ = false;
    std::string error_;
};

}  // namespace zevo::convert::pdf
