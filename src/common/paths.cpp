/*
 * CleanPath is the core: DirName, JoinPath and AbsPath prepare a text and pass it through, so they
 * share its rules. BaseName and Extension only cut a view out of the caller's text and do not
 * clean it; the view lives as long as that text. AbsPath and MkdirAll are the ones that ask the
 * system, and they return its errors as values.
 */
#include "common/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <climits>

namespace zevo::common {

std::string CleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path[0] == '/';
    const std::size_t n = path.size();
    std::string out;
    out.reserve(n);
    // r is the read position; dotdot is the length of out that a later ".." must not cut into.
    std::size_t r = 0, dotdot = 0;
    if (rooted) {
        out += '/';
        r = dotdot = 1;
    }
    while (r < n) {
        if (path[r] == '/') {
            ++r;
        } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
            // A "." that ends the path is taken here, which keeps the look at path[r + 1] in the
            // next test within the text.
            ++r;
        } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
            r += 2;
            if (out.size() > dotdot) {
                out.pop_back();
                while (out.size() > dotdot && out.back() != '/') out.pop_back();
                // Drop the separator left before the removed element (not the root).
                if (out.size() > dotdot && out.back() == '/') out.pop_back();
            } else if (!rooted) {
                if (!out.empty()) out += '/';
                out += "..";
                // The ".." just written becomes fixed. For "../a/../../b" the first ".." sets
                // dotdot to 2, "a" is added and removed again, the next ".." gives "../.." with
                // dotdot 5, and the result is "../../b".
                dotdot = out.size();
            }
        } else {
            if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
            while (r < n && path[r] != '/') out += path[r++];
        }
    }
    if (out.empty()) return ".";
    return out;
}

std::string DirName(std::string_view path) {
    std::size_t i = path.size();
    while (i > 0 && path[i - 1] != '/') --i;
    // The cut keeps the slash and CleanPath drops it, so "a/b/" gives "a/b", and a path without a
    // slash becomes ".".
    return CleanPath(path.substr(0, i));
}

common::Result<std::string> AbsPath(std::string_view path) {
    if (!path.empty() && path[0] == '/') return CleanPath(path);
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) {
        std::string reason = std::strerror(errno);
        if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
        return Fail(common::Errorf("getwd: {}", reason));
    }
    std::string joined(buf);
    if (!path.empty()) {
        joined += '/';
        joined += path;
    }
    return CleanPath(joined);
}

common::Status MkdirAll(std::string_view path_view, unsigned mode) {
    std::string path(path_view);
    struct stat st {};
    // stat follows symbolic links, so a link to a directory counts as existing.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Ok();
        return Fail(ErrnoError("mkdir", path, ENOTDIR));
    }
    // Make the parent first, then this directory.
    std::size_t i = path.size();
    while (i > 0 && path[i - 1] == '/') --i;
    std::size_t j = i;
    while (j > 0 && path[j - 1] != '/') --j;
    // For "a/b/c" j is 4 and the parent is "a/b". A j of 0 or 1 means there is no parent to make,
    // or only the root, which ends the recursion.
    if (j > 1) {
        if (auto s = MkdirAll(std::string_view(path).substr(0, j - 1), mode); !s) return s;
    }
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        // errno is saved before lstat can overwrite it. The directory may have appeared since the
        // first check, for instance through another process, and that counts as success.
        int err = errno;
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
        return Fail(ErrnoError("mkdir", path, err));
    }
    return Ok();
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
    // A leading slash in b does not restart the path: "a" and "/b" give "a/b". A ".." in b can
    // climb out of a: "a" and "../b" give "b".
    return CleanPath(joined);
}

std::string_view BaseName(std::string_view path) {
    if (path.empty()) return ".";
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view Extension(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        char c = path[i - 1];
        if (c == '/') break;
        // The dot is searched from the end: "a.tar.gz" gives ".gz", "a.b/c" gives nothing, and
        // ".x" is an extension as a whole.
        if (c == '.') return path.substr(i - 1);
    }
    return {};
}

}  // namespace zevo::common
