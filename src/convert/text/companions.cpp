// Publishing and discarding the staged companion files of a text output.
#include "convert/text/companions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "common/paths.h"

namespace zevo::convert::text {

namespace {

using common::Fail;

#ifndef RENAME_NOREPLACE
// Moves staged entries from a temporary folder to their place beside the finished output, deletes
// that folder when it is not wanted, and hands out distinct folder names within a run. Publishing
// lists the staging folder first and then moves entry by entry, exclusively or, when replacing, by
// way of an aside name. Each move is a rename, so staging and target must lie on one file system.
// Claims share one locked set of taken names and do not look at the disk.
constexpr unsigned kRenameNoReplace = 1;
#else
constexpr unsigned kRenameNoReplace = RENAME_NOREPLACE;
#endif

common::Error RenameError(const std::string& from, const std::string& to, int err) {
    return common::ErrnoError(fmt::format("rename {}", from), to, err);
}

// lstat does not follow links, so a dangling symbolic link still counts as an existing entry.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Renames without replacing anything at to. Where the file system has no exclusive
// rename, the target is tested first and a plain rename follows.
common::Status RenameExclusive(const std::string& from, const std::string& to) {
    long rc = ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kRenameNoReplace);
    if (rc == 0) return common::Ok();
    int err = errno;
    // These three codes are taken to mean that the exclusive rename is unsupported; others, such
    // as EEXIST for an occupied target, are final.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return Fail(RenameError(from, to, err));
    if (Exists(to)) return Fail(RenameError(from, to, EEXIST));
    if (::rename(from.c_str(), to.c_str()) != 0) return Fail(RenameError(from, to, errno));
    return common::Ok();
}

// A name beside path that nothing uses yet, for moving an old entry aside.
std::string AsideName(const std::string& path) {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = common::DirName(path) + fmt::format("/.zevo-old-{:08x}", rd());
        if (!Exists(name)) return name;
    }
    return common::DirName(path) + "/.zevo-old";
}

common::Status Replace(const std::string& from, const std::string& to) {
    if (!Exists(to)) return RenameExclusive(from, to);
    const std::string aside = AsideName(to);
    // A rename cannot put a folder over a non-empty one, so the old entry has to give up its name
    // first.
    if (::rename(to.c_str(), aside.c_str()) != 0) return Fail(RenameError(to, aside, errno));
    if (auto s = RenameExclusive(from, to); !s) {
        ::rename(aside.c_str(), to.c_str());  // put the old entry back
        return s;
    }
    std::error_code ec;
    // The new entry is already in place, so a failed cleanup does not turn the replacement into an
    // error.
    std::filesystem::remove_all(aside, ec);
    return common::Ok();
}

}  // namespace

std::string CompanionStagingDir(std::string_view tempPath) { return std::string(tempPath) + ".assets"; }

common::Status PublishCompanions(std::string_view tempPath, std::string_view finalPath, bool overwrite) {
    const std::string staging = CompanionStagingDir(tempPath);
    if (!Exists(staging)) return common::Ok();
    std::error_code ec;
    // The names are gathered before the first move, because renaming entries away during the
    // iteration could make it skip some.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(staging, ec)) {
        names.push_back(entry.path().filename().string());
    }
    if (ec) return Fail(common::ErrnoError("open", staging, ec.value()));
    const std::string dir = common::DirName(finalPath);
    for (const std::string& name : names) {
        const std::string from = staging + "/" + name;
        const std::string to = dir + "/" + name;
        auto s = overwrite ? Replace(from, to) : RenameExclusive(from, to);
        if (!s) return s;
    }
    std::filesystem::remove_all(staging, ec);
    return common::Ok();
}

void DiscardCompanions(std::string_view tempPath) {
    std::error_code ec;
    std::filesystem::remove_all(CompanionStagingDir(tempPath), ec);
}

std::string ImageFolderClaims::Claim(std::string_view dir, std::string_view name) {
    constexpr std::size_t kMaxName = 255;
    const std::string prefix = std::string(dir) + "/";
    std::lock_guard lock(mu_);
    for (std::uint64_t n = 1;; ++n) {
        std::string candidate(name);
        if (n > 1) {
            const std::string suffix = fmt::format("-{}", n);
            // With a name of 254 bytes and n = 2, the suffix "-2" would give 256 bytes, so 253 are
            // kept and the result has 255. A name already over 255 bytes is not cut.
            if (name.size() <= kMaxName && name.size() + suffix.size() > kMaxName) {
                std::size_t keep = kMaxName - suffix.size();
                // Never inside a UTF-8 sequence.
                while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
                candidate.resize(keep);
            }
            candidate += suffix;
        }
        // The insert both tests and takes the name while the lock is held, so two threads cannot
        // get the same one.
        if (taken_.insert(prefix + candidate).second) return candidate;
    }
}

}  // namespace zevo::convert::text
