// Byte readers that book intake hands out: a plain file, a streamed archive entry,
// bytes in memory, and bytes already read put back in front of a stream.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "common/error.h"

namespace zevo::convert {

class Reader {
public:
    virtual ~Reader() = default;
    // Reads up to buf.size() bytes into buf; 0 means the end of the data.
    virtual common::Result<std::size_t> Read(std::span<char> buf) = 0;
    // The expected number of bytes still to come, or 0 when unknown (a hint for
    // buffer sizes, never a promise).
    virtual std::uint64_t SizeHint() const { return 0; }
};

// Reads until buf is full or the data ends; returns the count read.
common::Result<std::size_t> ReadFull(Reader& r, std::span<char> buf);
// Reads everything that is left into out (appending).
common::Status ReadAll(Reader& r, std::string& out);
common::Result<std::string> ReadAll(Reader& r);

class FileReader final : public Reader {
public:
    // Opens path for reading; errors read "open <path>: <cause>".
    static common::Result<FileReader> Open(const std::string& path);
    FileReader(FileReader&& o) noexcept;
    FileReader& operator=(FileReader&&) = delete;
    ~FileReader() override;

    common::Result<std::size_t> Read(std::span<char> buf) override;
    std::uint64_t SizeHint() const override;
    // Closes the file ("close <path>: <cause>"); reading afterwards fails.
    common::Status Close();
    const std::string& Path() const { return path_; }

private:
    FileReader(int fd, std::string path, std::uint64_t size) : fd_(fd), path_(std::move(path)), size_(size) {}
    int fd_ = -1;
    std::string path_;
    std::uint64_t size_ = 0;
    std::uint64_t read_ = 0;
};

class EntryReader final : public Reader {
public:
    explicit EntryReader(archive::EntryStream stream) : stream_(std::move(stream)) {}
    common::Result<std::size_t> Read(std::span<char> buf) override { return stream_.Read(buf); }
    std::uint64_t SizeHint() const override { return stream_.DeclaredSize(); }
    common::Status Close() { return stream_.Close(); }

private:
    archive::EntryStream stream_;
};

class MemoryReader final : public Reader {
public:
    explicit MemoryReader(std::string_view data) : data_(data) {}
    common::Result<std::size_t> Read(std::span<char> buf) override;
    std::uint64_t SizeHint() const override { return data_.size() - pos_; }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// Serves the bytes of head first, then whatever src has left: lets a caller look at
// the first bytes of a stream that cannot seek and then read it from the start.
class ReplayReader final : public Reader {
public:
    ReplayReader(std::string_view head, Reader& src) : head_(head), src_(src) {}
    common::Result<std::size_t> Read(std::span<char> buf) override;
    std::uint64_t SizeHint() const override;

private:
    std::string_view head_;
    std::size_t pos_ = 0;
    Reader& src_;
};

}  // namespace zevo::convert
