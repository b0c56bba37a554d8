/*
 * Handles slash-separated paths as text; the file system is not asked, so symbolic links are not
 * followed. JoinPath and DirName finish through CleanPath, while BaseName and Extension return
 * views into their argument, which must outlive them.
 */
#include "convert/paths.h"

#include <vector>

namespace zevo::convert {

std::string CleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view elem = path.substr(i, j - i);
        i = j + 1;
        if (elem.empty() || elem == ".") continue;
        // Drops the segment before it unless that is itself a kept "..": "/a/b/../c" gives "/a/c",
        // "../../a" stays as it is, and "/../a" gives "/a".
        if (elem == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(elem);
            }
            continue;
        }
        parts.push_back(elem);
    }
    std::string out;
    out.reserve(path.size());
    if (rooted) out += '/';
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    if (out.empty()) return ".";
    return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return "";
    if (a.empty()) return CleanPath(b);
    if (b.empty()) return CleanPath(a);
    std::string joined;
    joined.reserve(a.size() + 1 + b.size());
    joined.append(a);
    joined += '/';
    joined.append(b);
    return CleanPath(joined);
}

std::string_view BaseName(std::string_view path) {
    if (path.empty()) return ".";
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A trailing slash ends the folder part, so "a/b/" gives "a/b", and "/x" gives "/".
std::string DirName(std::string_view path) {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    return CleanPath(path.substr(0, slash + 1));
}

// The search stops at the last slash: "a.b/c" has no extension, "x.tar.gz" has ".gz".
std::string_view Extension(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        char c = path[i - 1];
        if (c == '/') break;
        if (c == '.') return path.substr(i - 1);
    }
    return {};
}

}  // namespace zevo::convert
