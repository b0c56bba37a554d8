// The real outputs: a console stream (standard output or standard error) admitting a
// range of levels, and a log file. Each encodes entries with its own line format and
// serialises its writes with its own lock.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "utils/log/encoder.h"
#include "utils/log/log.h"

namespace zevo::utils::log {

// True when the stream's file descriptor is a terminal.
bool IsTerminal(std::FILE* stream);

// Writes the lines of the levels min..max to a stdio stream, flushing after each
// line so that they keep their place among other output to the same stream.
class StreamSink : public Sink {
public:
    StreamSink(std::FILE* stream, Level min, Level max, LineFormat format)
        : stream_(stream), min_(min), max_(max), format_(format) {}
    bool Admits(Level l) const override { return l >= min_ && l <= max_; }
    void Write(const Entry& e) override;
    void Flush() override;

private:
    std::FILE* stream_;
    Level min_, max_;
    LineFormat format_;
    std::mutex mu_;
    std::string buf_;
};

// Writes the lines of min and above to an open file descriptor, which it owns; each
// line goes out in one write, so the file is complete up to the last entry even when
// the process ends abruptly.
class FileSink : public Sink {
public:
    FileSink(int fd, Level min, LineFormat format) : fd_(fd), min_(min), format_(format) {}
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    bool Admits(Level l) const override { return l >= min_; }
    void Write(const Entry& e) override;
    void Flush() override;

private:
    int fd_;
    Level min_;
    LineFormat format_;
    std::mutex mu_;
    std::string buf_;
};

}  // namespace zevo::utils::log
