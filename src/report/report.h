// The debug report: named entries (files, directories and bytes held in memory)
// collected during the run and written into one ZIP archive when it is closed. A
// default-constructed report is absent: every operation on it does nothing, so
// callers never test for it.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "utils/log/assemble.h"

namespace zevo::report {

class Report : public utils::log::FileRegistry {
public:
    using Clock = std::chrono::system_clock;

    // An absent report.
    Report() = default;
    Report(Report&& other) noexcept;
    Report& operator=(Report&& other) noexcept;
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
    // Closes the archive file without writing it (Close writes it) and removes the
    // unfinished file beside the destination.
    ~Report() override;

    // Creates the file the archive is written into: a new ".zevo-report-*.tmp" beside
    // destination (permissions 0666 less the umask), renamed over destination by Close
    // once the archive is complete, so a reader never finds a partial report there and
    // concurrent runs never mix theirs. Only a regular file may stand at destination:
    // a symbolic link, FIFO, device or directory there is neither followed nor
    // replaced. When destination cannot be used, a new "zevo-report.*.zip" in the system
    // temporary directory ($TMPDIR, else /tmp) is written in place, and RedirectCause
    // tells why. Fails with "unable to create report: <cause>" when neither can be
    // made. An empty destination names no file, so the temporary file is used.
    static common::Result<Report> Prepare(std::string_view destination);

    // Why the archive is not written at the destination Prepare was given (the error
    // naming it); "" when it is, or when no destination was given.
    const std::string& RedirectCause() const { return redirect_cause_; }

    // True for a prepared report that is not closed yet.
    bool Active() const override { return fd_ >= 0; }

    // The absolute path of the archive file (the name it has once closed); "" for an
    // absent report.
    const std::string& Name() const { return name_; }

    // Registers the file or directory at path under name (a relative "/" path inside
    // the archive); its content is read only when the report is closed. A directory
    // is archived file by file and then removed. Registering the same name and path
    // again changes nothing; a different path under a used name is a program error
    // (panic "Attempt to overwrite file in the report for [name]: was old, now new").
    void Store(std::string_view name, std::string_view path) override;

    // Store that never refuses: when name already holds another path, the entry gets
    // name + "-" + the current time in nanoseconds instead. Returns the name used
    // ("" for an absent report). Per-book entries (work directories, results) are
    // registered this way, so that two books sharing a document id both convert.
    std::string StoreUnique(std::string_view name, std::string_view path);

    // Registers bytes under name, stamped with the current time. Any entry already
    // under name is a program error (panic "Attempt to overwrite data in the report
    // for [name]"). Empty bytes are kept as an entry without content: it is listed in
    // the manifest but has no archive entry.
    void StoreData(std::string_view name, std::string data);

    // Copies path at once (a file, or a directory file by file, modification times
    // kept) into a new temporary directory, removed at close, and registers the copy
    // under name, or under name + "-" + nanoseconds when name is taken.
    common::Status StoreCopy(std::string_view name, std::string_view path);

    // Writes the archive: "MANIFEST" first (one line per entry: time, name, original
    // and actual path), then every entry in ascending name order, deflated, with its
    // time, flushes it to disk and renames it into place (over a regular file or a
    // symbolic link only; a failed archive is removed instead). Closes the file and
    // removes the registered directories, also after an error. Returns the joined errors of writing and closing. Does nothing for an
    // absent or already closed report.
    common::Status Close();

private:
    struct Entry {
        std::string original;                // the path as registered
        std::string actual;                  // where the content is read from
        std::string temp_dir;                // a directory the entry owns, removed at close
        std::optional<Clock::time_point> stamp;
        std::string data;                    // non-empty: a memory entry
        bool IsMemory() const { return !data.empty(); }
    };

    std::string UniqueName(std::string_view name) const;
    std::map<std::string, Entry> Expand(Clock::time_point now) const;
    void RemoveDirectories() const;
    // Closes the file and removes the unfinished archive.
    void Discard();

    int fd_ = -1;
    std::string name_;             // the archive's final name
    std::string temp_;             // where it is written until Close renames it; "" when in place
    std::string redirect_cause_;
    std::map<std::string, Entry> entries_;
};

}  // namespace zevo::report
