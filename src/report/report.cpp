/*
 * Gathers named files, folders, copies and in-memory data, and writes them with a manifest into
 * one zip archive. Prepare opens the archive, beside the destination or else in the temporary
 * folder, and the open descriptor makes the report active; registering on an inactive one does
 * nothing. The entries share one map, keyed by archive name. Close expands folders into files,
 * writes the archive, publishes it under its name and removes the registered folders. A path given
 * to Store is examined only at Close, while StoreCopy takes its copy at once. Dropping a report
 * without Close removes its unfinished temporary file but no registered folder.
 */
#include "report/report.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/panic.h"
#include "common/timefmt.h"
#include "report/zip.h"
#include "utils/filepub/publish.h"

namespace zevo::report {
namespace fs = std::filesystem;
namespace {

// An empty TMPDIR counts as unset.
std::string TempDir() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

// Works on the text of the path and resolves no symbolic links. Empty stays empty, and if the
// working directory cannot be found the path comes back as given.
std::string Absolute(std::string_view path) {
    if (path.empty()) return {};
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(path), ec);
    if (ec) return std::string(path);
    return abs.lexically_normal().string();
}

// Joins a base with a relative "/" path and cleans the result lexically.
std::string JoinClean(std::string_view base, std::string_view rel) {
    std::string joined(base);
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += rel;
    std::string clean = fs::path(joined).lexically_normal().generic_string();
    // Normalizing keeps a trailing slash, so "logs/." becomes "logs/" and then "logs" here; a lone
    // "/" is left alone.
    if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    return clean;
}

std::int64_t NowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Report::Clock::now().time_since_epoch()).count();
}

common::Error FsError(std::string_view op, const fs::path& path, const std::error_code& ec) {
    return common::ErrnoError(op, path.string(), ec.value());
}

// Copies the regular file src to dst and gives the copy src's modification time.
common::Status CopyFile(const fs::path& src, const fs::path& dst) {
    std::error_code ec;
    // With no options set, an existing dst is an error and is not overwritten.
    fs::copy_file(src, dst, fs::copy_options::none, ec);
    if (ec) return common::Fail(FsError("copy", src, ec));
    // Expand dates the files of a folder by their modification time, so without this step the
    // manifest would show when the copy was made.
    auto mtime = fs::last_write_time(src, ec);
    if (!ec) fs::last_write_time(dst, mtime, ec);
    if (ec) return common::Fail(FsError("chtimes", dst, ec));
    return common::Ok();
}

// Copies the regular files below src (symbolic links and other kinds left out) into
// dst, keeping the folder structure.
common::Status CopyTree(const fs::path& src, const fs::path& dst) {
    std::error_code ec;
    fs::create_directories(dst, ec);
    if (ec) return common::Fail(FsError("mkdir", dst, ec));
    fs::directory_iterator it(src, ec);
    if (ec) return common::Fail(FsError("open", src, ec));
    // When increment fails, the iterator becomes the end iterator and the loop simply stops; the
    // test of ec after the loop tells that from a normal end.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // The status of the link itself, so a link to a folder is not entered and cannot lead the
        // recursion in circles.
        auto st = it->symlink_status(ec);
        if (ec) return common::Fail(FsError("lstat", it->path(), ec));
        fs::path target = dst / it->path().filename();
        if (fs::is_directory(st)) {
            if (auto s = CopyTree(it->path(), target); !s) return s;
        } else if (fs::is_regular_file(st)) {
            if (auto s = CopyFile(it->path(), target); !s) return s;
        }
    }
    if (ec) return common::Fail(FsError("readdir", src, ec));
    return common::Ok();
}

// Lists the regular files below root in lexical order, relative to root, with their
// modification times. Symbolic links and other kinds are skipped; an unreadable
// folder ends the walk, keeping what was found.
bool WalkFiles(const fs::path& root, const std::string& rel,
               std::vector<std::pair<std::string, Report::Clock::time_point>>& out) {
    // rel is empty for the root and grows with each level, so the names in out are relative to
    // root at any depth.
    std::error_code ec;
    fs::path dir = rel.empty() ? root : root / rel;
    std::vector<std::string> names;
    fs::directory_iterator it(dir, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename().string());
    if (ec) return false;
    // The directory iterator gives names in no fixed order; they are all read first and sorted to
    // make the walk repeatable.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        std::string child = rel.empty() ? n : rel + "/" + n;
        struct stat st {};
        // Fails also when a file disappears after being listed. The false passes up through each
        // level, so the whole walk ends, not just this folder.
        if (::lstat((root / child).c_str(), &st) != 0) return false;
        if (S_ISDIR(st.st_mode)) {
            if (!WalkFiles(root, child, out)) return false;
        } else if (S_ISREG(st.st_mode)) {
            auto t = Report::Clock::time_point(std::chrono::duration_cast<Report::Clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
            out.emplace_back(child, t);
        }
    }
    return true;
}

// Words for the refusal message of OpenBeside, which asks only about things that are not regular
// files.
const char* KindOf(mode_t mode) {
    return S_ISLNK(mode)                    ? "a symbolic link"
           : S_ISFIFO(mode)                 ? "a FIFO"
           : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
           : S_ISDIR(mode)                  ? "a directory"
           : S_ISSOCK(mode)                 ? "a socket"
                                            : "something else";
}

// "a/b.zip" gives "a", "b.zip" gives "." and "/b.zip" gives "/". The view points into path.
std::string_view DirOf(std::string_view path) {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Mixes the time, the process number and a counter, so that calls in one process or in several
// seldom agree. Wrapping is harmless; OpenBeside detects a clash through O_EXCL and asks again.
std::uint64_t RandomPart() {
    static std::atomic<std::uint64_t> counter{0};
    return static_cast<std::uint64_t>(NowNanos()) * 31 + static_cast<std::uint64_t>(::getpid()) * 1000003 +
           counter.fetch_add(1);
}

// Opens a new file beside destination, exclusively, without following a link or waiting
// on a FIFO, with permissions 0666 less the umask; the archive is written there and
// renamed over destination once complete. Only a regular file (or nothing) may stand
// at destination: anything else is refused, naming it.
common::Result<std::pair<int, std::string>> OpenBeside(const std::string& destination) {
    struct stat st {};
    // lstat looks at a link itself, so a symbolic link at destination is refused even when it
    // points to a regular file. Nothing being there is the one error that is accepted.
    if (::lstat(destination.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return common::Fail(common::Errorf("{} is {}, not a regular file", destination, KindOf(st.st_mode)));
    } else if (errno != ENOENT) {
        return common::Fail(common::ErrnoError("lstat", destination, errno));
    }
    const std::string_view dir = DirOf(destination);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The temporary file sits in the destination's own folder, so the later rename stays
        // within one directory. For "/" the folder part is left empty to avoid a double slash.
        std::string temp = fmt::format("{}/.zevo-report-{:x}.tmp", dir == "/" ? "" : dir, RandomPart());
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd >= 0) return std::pair{fd, std::move(temp)};
        // Only a name already taken is worth another attempt; other errors would repeat.
        if (errno != EEXIST) return common::Fail(common::ErrnoError("open", temp, errno));
    }
    return common::Failf("open {}/.zevo-report-*.tmp: too many existing temporary files", dir);
}

}  // namespace

Report::Report(Report&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      temp_(std::move(other.temp_)),
      redirect_cause_(std::move(other.redirect_cause_)),
      entries_(std::move(other.entries_)) {
    // A moved-from string may hold anything. If temp_ kept its value, the destructor of other
    // would delete the file this report now owns.
    other.name_.clear();
    other.temp_.clear();
    other.redirect_cause_.clear();
    other.entries_.clear();
}

Report& Report::operator=(Report&& other) noexcept {
    if (this != &other) {
        // Gives up this report's own descriptor and temporary file before they are overwritten;
        // otherwise both would be left behind.
        Discard();
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
        temp_ = std::move(other.temp_);
        redirect_cause_ = std::move(other.redirect_cause_);
        entries_ = std::move(other.entries_);
        other.name_.clear();
        other.temp_.clear();
        other.redirect_cause_.clear();
        other.entries_.clear();
    }
    return *this;
}

Report::~Report() { Discard(); }

// May run repeatedly, since both members are reset. Only a file opened beside the destination is
// named in temp_, so an archive created in the temporary folder is closed but stays on disk.
void Report::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

common::Result<Report> Report::Prepare(std::string_view destination) {
    Report r;
    std::string path(destination);
    int fd = -1;
    // Failing to open beside the destination is not fatal: the reason is kept in redirect_cause_
    // and the report moves to the temporary folder. An empty destination goes there directly, with
    // no cause recorded.
    if (!path.empty()) {
        if (auto opened = OpenBeside(path)) {
            fd = opened->first;
            r.temp_ = std::move(opened->second);
        } else {
            r.redirect_cause_ = opened.error().Message();
        }
    }
    if (fd < 0) {
        std::string dir = TempDir();
        path = dir + "/zevo-report.XXXXXX.zip";
        // The 4 is the length of ".zip", which follows the X characters. The call writes the
        // chosen name into path, so name_ can be set only afterwards.
        fd = ::mkostemps(path.data(), 4, O_CLOEXEC);
        if (fd < 0) {
            common::Error cause = common::ErrnoError("createtemp", dir + "/zevo-report.*.zip", errno);
            return common::Fail(common::Error::Wrap(cause, "unable to create report"));
        }
    }
    r.fd_ = fd;
    r.name_ = Absolute(path);
    return r;
}

// Counts up from the current time until the name is free. It reserves nothing, so the caller has
// to insert the entry before asking again.
std::string Report::UniqueName(std::string_view name) const {
    for (std::int64_t stamp = NowNanos();; ++stamp) {
        std::string candidate = std::string(name) + "-" + std::to_string(stamp);
        if (!entries_.contains(candidate)) return candidate;
    }
}

void Report::Store(std::string_view name, std::string_view path) {
    if (!Active()) return;
    std::string key(name);
    // Repeating a name with the same path is allowed and replaces the entry; a different path
    // panics. The comparison uses the path as given, so "a.txt" and "./a.txt" count as different.
    if (auto it = entries_.find(key); it != entries_.end() && it->second.original != path) {
        common::ThrowPanic(fmt::format("Attempt to overwrite file in the report for [{}]: was {}, now {}", name,
                                       it->second.original, path));
    }
    // An empty path stays empty: made absolute it would name the working directory,
    // which would then be archived and removed as a registered directory.
    entries_[key] = Entry{.original = std::string(path), .actual = Absolute(path), .temp_dir = {}, .stamp = {},
                          .data = {}};
}

std::string Report::StoreUnique(std::string_view name, std::string_view path) {
    if (!Active()) return {};
    std::string key(name);
    // Only a name already held with another path gets a suffix; the same pair again returns the
    // same name. The returned key is the one really used.
    if (auto it = entries_.find(key); it != entries_.end() && it->second.original != path) key = UniqueName(name);
    Store(key, path);
    return key;
}

void Report::StoreData(std::string_view name, std::string data) {
    if (!Active()) return;
    std::string key(name);
    // Stricter than Store: a name already present panics, even if the data is equal.
    if (entries_.contains(key)) common::ThrowPanic(fmt::format("Attempt to overwrite data in the report for [{}]", name));
    entries_[key] = Entry{.original = {}, .actual = {}, .temp_dir = {}, .stamp = Clock::now(), .data = std::move(data)};
}

common::Status Report::StoreCopy(std::string_view name, std::string_view path) {
    if (!Active()) return common::Ok();
    fs::path src{std::string(path)};
    struct stat st {};
    // Follows links, so a link given as path has its target copied, whereas links inside a folder
    // are left out by CopyTree.
    if (::stat(src.c_str(), &st) != 0) return common::Fail(common::ErrnoError("stat", src.string(), errno));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return common::Failf("unable to copy {} for the report: not a regular file or directory", src.string());

    // mkdtemp replaces the X characters in place, so tmpl holds the real folder name from here on.
    std::string tmpl = TempDir() + "/zevo-report-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return common::Fail(common::ErrnoError("mkdirtemp", tmpl, errno));
    // A path ending in a slash has an empty last element: "logs/" takes "logs" from its parent
    // path, and "/" leaves nothing and becomes "copy".
    fs::path base = src.filename().empty() ? src.parent_path().filename() : src.filename();
    if (base.empty()) base = "copy";
    fs::path dst = fs::path(tmpl) / base;
    common::Status copied = S_ISDIR(st.st_mode) ? CopyTree(src, dst) : CopyFile(src, dst);
    // No entry exists yet, so Close would not know of this folder; a partial copy has to be
    // removed here.
    if (!copied) {
        std::error_code ec;
        fs::remove_all(tmpl, ec);
        return copied;
    }
    std::string key(name);
    // A taken name does not panic here, the copy is stored under a suffixed one.
    if (entries_.contains(key)) key = UniqueName(name);
    // temp_dir records the outer folder, so that RemoveDirectories deletes it whole and not just
    // the copy inside.
    entries_[key] = Entry{.original = std::string(path), .actual = dst.string(), .temp_dir = tmpl,
                          .stamp = Clock::now(), .data = {}};
    return common::Ok();
}

// Builds a new map and leaves entries_ alone, because RemoveDirectories still needs the folders as
// registered. An empty folder yields no entry.
std::map<std::string, Report::Entry> Report::Expand(Clock::time_point now) const {
    std::map<std::string, Entry> out;
    for (const auto& [name, e] : entries_) {
        if (e.IsMemory()) {
            out.emplace(name, e);
            continue;
        }
        struct stat st {};
        // A path that is missing by now is kept, so the manifest still tells that it was
        // registered.
        if (e.actual.empty() || ::stat(e.actual.c_str(), &st) != 0) {
            Entry kept = e;
            if (!kept.stamp) kept.stamp = now;
            out.emplace(name, std::move(kept));
        } else if (S_ISREG(st.st_mode)) {
            out.emplace(name, e);
        } else if (S_ISDIR(st.st_mode)) {
            std::vector<std::pair<std::string, Clock::time_point>> files;
            // The result is not used: whatever was found before a failure goes into the archive.
            WalkFiles(e.actual, "", files);
            for (const auto& [rel, mtime] : files) {
                // With name "logs" and file "a/b.txt" the key is "logs/a/b.txt". If that key is
                // already in the map, emplace keeps the earlier entry.
                out.emplace(JoinClean(name, rel), Entry{.original = JoinClean(e.original, rel),
                                                        .actual = e.actual + "/" + rel,
                                                        .temp_dir = {},
                                                        .stamp = mtime,
                                                        .data = {}});
            }
        }
        // Devices, pipes and sockets are left out.
    }
    return out;
}

common::Status Report::Close() {
    if (!Active()) return common::Ok();
    // One time for the whole archive, used for the manifest and for entries without a stamp.
    const Clock::time_point now = Clock::now();
    std::map<std::string, Entry> expanded = Expand(now);

    std::string manifest;
    // One line per entry: date, tab, name, tab, original path, " : " and actual path. It is
    // written from the expanded map, so files inside folders are listed singly.
    for (const auto& [name, e] : expanded) {
        manifest += common::FormatUnixDateUTC(e.stamp.value_or(now));
        manifest += '\t';
        manifest += name;
        manifest += '\t';
        manifest += e.original;
        manifest += " : ";
        manifest += e.actual;
        manifest += '\n';
    }

    std::vector<ArchiveItem> items;
    items.reserve(expanded.size() + 1);
    items.push_back(ArchiveItem{.name = "MANIFEST", .data = manifest, .path = {}, .from_file = false, .time = now});
    for (const auto& [name, e] : expanded) {
        if (e.IsMemory()) {
            items.push_back(ArchiveItem{
                .name = name, .data = e.data, .path = {}, .from_file = false, .time = e.stamp.value_or(now)});
        } else if (!e.actual.empty()) {
            // Entries with no actual path are skipped here and appear in the manifest alone.
            items.push_back(ArchiveItem{.name = name, .data = {}, .path = e.actual, .from_file = true, .time = {}});
        }
    }

    std::vector<common::Error> errors;
    // Names the file really being written, for the error below. It may refer to temp_ itself, so
    // it must not be used after temp_ is cleared.
    const std::string& written = temp_.empty() ? name_ : temp_;
    // Errors are gathered, not returned at once, so that closing and cleaning up happen in any
    // case.
    if (auto s = WriteZip(fd_, items); !s) errors.push_back(s.error());
    // Closing can bring up a delayed write error, so it is checked before the archive is
    // published.
    if (::close(fd_) != 0) errors.push_back(common::ErrnoError("close", written, errno));
    // Makes the report inactive: a second Close returns Ok and the destructor does not close the
    // descriptor again.
    fd_ = -1;
    // Only a complete archive takes the report's name; a failed one goes.
    if (!temp_.empty()) {
        if (errors.empty()) {
            if (auto s = utils::filepub::Publish(temp_, name_, true); !s) errors.push_back(s.error());
        }
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    // Has to come before entries_ is cleared, since it reads the folders from there. It runs after
    // a failed archive as well.
    RemoveDirectories();
    entries_.clear();
    if (errors.empty()) return common::Ok();
    // A single error is returned as it is; only several are joined.
    if (errors.size() == 1) return common::Fail(errors.front());
    return common::Fail(common::Error::Join(std::move(errors)));
}

// Deletes folders given to Store as well as the temporary ones of StoreCopy, so a caller must not
// register a folder it wants to keep. Single files given to Store stay.
void Report::RemoveDirectories() const {
    for (const auto& [name, e] : entries_) {
        if (e.IsMemory() || e.actual.empty()) continue;
        const std::string& dir = e.temp_dir.empty() ? e.actual : e.temp_dir;
        std::error_code ec;
        // The type is that of the path itself, so a link to a folder is neither followed nor
        // removed. Failures are ignored and do not affect the result of Close.
        if (fs::is_directory(fs::symlink_status(dir, ec))) fs::remove_all(dir, ec);
    }
}

}  // namespace zevo::report
