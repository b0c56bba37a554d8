/*
 * Walks a tree by recursion, passing paths and read errors alike to one callback, whose result
 * decides whether the walk goes on. Each folder's names are read whole and its handle closed
 * before descending, so deep trees hold no chain of open directories.
 */
#include "convert/dirwalk.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <vector>

namespace zevo::convert {
namespace {

common::Result<std::vector<std::string>> ReadNames(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return common::Fail(common::ErrnoError("open", dir, errno));
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure; only a cleared errno tells them
        // apart.
        errno = 0;
        dirent* ent = ::readdir(d);
        if (ent == nullptr) {
            // Saved before closedir, which may change errno.
            int err = errno;
            ::closedir(d);
            if (err != 0) return common::Fail(common::ErrnoError("readdirent", dir, err));
            break;
        }
        std::string_view name(ent->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

common::Status WalkFrom(const std::string& path, const struct stat& st, const DirVisitFn& visit) {
    if (auto r = visit(path, &st, nullptr); !r) return r;
    if (!S_ISDIR(st.st_mode)) return common::Ok();
    auto names = ReadNames(path);
    if (!names) {
        const common::Error err = names.error();
        // Ok from visit skips this folder's contents and lets its siblings follow.
        return visit(path, &st, &err);
    }
    for (const std::string& name : *names) {
        // Avoids a doubled slash: "/" and "a" give "/a", "x" and "a" give "x/a".
        std::string child = path == "/" ? "/" + name : path + "/" + name;
        struct stat cst{};
        if (::lstat(child.c_str(), &cst) != 0) {
            // An entry removed since the listing ends up here.
            const common::Error err = common::ErrnoError("lstat", child, errno);
            if (auto r = visit(child, nullptr, &err); !r) return r;
            continue;
        }
        if (auto r = WalkFrom(child, cst, visit); !r) return r;
    }
    return common::Ok();
}

}  // namespace

common::Status WalkDir(const std::string& root, const DirVisitFn& visit) {
    struct stat st{};
    if (::stat(root.c_str(), &st) != 0) {
        const common::Error err = common::ErrnoError("stat", root, errno);
        return visit(root, nullptr, &err);
    }
    return WalkFrom(root, st, visit);
}

}  // namespace zevo::convert
