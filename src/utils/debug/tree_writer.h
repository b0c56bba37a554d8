// Builder of the indented text dumps in the debug report: one node a line, two
// spaces per level, free text as escaped double-quoted strings.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zevo::utils::debug {

class TreeWriter {
public:
    TreeWriter() : w(std::make_shared<std::string>()) {}
    explicit TreeWriter(std::shared_ptr<std::string> buffer) : w(std::move(buffer)) {}

    // Indentation, the formatted text, a line feed.
    template <typename... Args>
    void Line(int depth, fmt::format_string<Args...> f, Args&&... args) {
        Indent(depth);
        fmt::format_to(std::back_inserter(*w), f, std::forward<Args>(args)...);
        w->push_back('\n');
    }

    // Indentation, label, ": ", the quoted value (nothing when empty), a line feed.
    void TextBlock(int depth, std::string_view label, std::string_view value);

    const std::string& String() const { return *w; }
    std::shared_ptr<std::string> Buffer() const { return w; }

private:
    void Indent(int depth) {
        if (depth > 0) w->append(static_cast<std::size_t>(depth) * 2, ' ');
    }

    // Copies share the buffer, so every copy appends to one dump.
    std::shared_ptr<std::string> w;
};

}  // namespace zevo::utils::debug
