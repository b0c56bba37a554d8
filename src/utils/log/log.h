// The structured, levelled logger every component logs through: a message plus
// named fields, child loggers with dotted names, and outputs (sinks) that each admit
// a range of levels. How the program's outputs are assembled from the configuration
// lives with the logging configuration; this is the facility itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"

namespace zevo::utils::log {

enum class Level { Debug = 0, Info, Warn, Error, DPanic, Panic, Fatal };

// "DEBUG", "INFO", "WARN", "ERROR", "DPANIC", "PANIC", "FATAL".
std::string_view LevelName(Level l);

using Clock = std::chrono::system_clock;

// A field value: text, integer, unsigned, float, boolean, duration, time, error, or a
// list of texts.
using FieldValue = std::variant<std::string, std::int64_t, std::uint64_t, double, bool, std::chrono::nanoseconds,
                                Clock::time_point, common::Error, std::vector<std::string>>;

struct Field {
    std::string key;
    FieldValue value;
};

inline Field String(std::string key, std::string_view v) { return {std::move(key), std::string(v)}; }
inline Field Int(std::string key, std::int64_t v) { return {std::move(key), v}; }
inline Field Uint(std::string key, std::uint64_t v) { return {std::move(key), v}; }
inline Field Float(std::string key, double v) { return {std::move(key), v}; }
inline Field Bool(std::string key, bool v) { return {std::move(key), v}; }
inline Field Duration(std::string key, std::chrono::nanoseconds v) { return {std::move(key), v}; }
inline Field Time(std::string key, Clock::time_point v) { return {std::move(key), v}; }
inline Field Strings(std::string key, std::vector<std::string> v) { return {std::move(key), std::move(v)}; }
// An error under the key "error".
inline Field Err(const common::Error& e) { return {"error", e}; }
inline Field NamedErr(std::string key, const common::Error& e) { return {std::move(key), e}; }

struct Entry {
    Level level = Level::Info;
    Clock::time_point time;
    std::string logger;   // dotted name, may be empty
    std::string message;
    std::vector<Field> fields;
    std::source_location where;
};

// One output: admits a range of levels and writes the entries it admits. Each sink
// serialises its own writes.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool Admits(Level l) const = 0;
    virtual void Write(const Entry& e) = 0;
    virtual void Flush() {}
};

// Keeps every admitted entry in memory (tests, and anything that inspects a log).
class MemorySink : public Sink {
public:
    explicit MemorySink(Level min = Level::Debug) : min_(min) {}
    bool Admits(Level l) const override { return l >= min_; }
    void Write(const Entry& e) override {
        std::lock_guard lock(mu_);
        entries_.push_back(e);
    }
    std::vector<Entry> Entries() const {
        std::lock_guard lock(mu_);
        return entries_;
    }
    // Entries whose message equals msg.
    std::vector<Entry> Find(std::string_view msg) const;
    void Clear() {
        std::lock_guard lock(mu_);
        entries_.clear();
    }

private:
    Level min_;
    mutable std::mutex mu_;
    std::vector<Entry> entries_;
};

// The value of a field of an entry, or nullptr.
const FieldValue* FindField(const Entry& e, std::string_view key);
// A text field's value, or "" (convenience for tests and encoders).
std::string FieldText(const Entry& e, std::string_view key);

class Logger {
public:
    // A logger that writes nowhere.
    Logger() = default;
    explicit Logger(std::vector<std::shared_ptr<Sink>> sinks);

    // A child whose name is this one's plus "." plus name (or name alone).
    Logger Named(std::string_view name) const;
    // A child that adds fields to every entry.
    Logger With(std::initializer_list<Field> fields) const;
    const std::string& Name() const { return name_; }

    bool Enabled(Level l) const;

    void Log(Level l, std::string_view msg, std::vector<Field> fields,
             std::source_location where = std::source_location::current()) const;

    void Debug(std::string_view msg, std::initializer_list<Field> fields = {},
               std::source_location where = std::source_location::current()) const {
        if (Enabled(Level::Debug)) Log(Level::Debug, msg, fields, where);
    }
    void Info(std::string_view msg, std::initializer_list<Field> fields = {},
              std::source_location where = std::source_location::current()) const {
        if (Enabled(Level::Info)) Log(Level::Info, msg, fields, where);
    }
    void Warn(std::string_view msg, std::initializer_list<Field> fields = {},
              std::source_location where = std::source_location::current()) const {
        if (Enabled(Level::Warn)) Log(Level::Warn, msg, fields, where);
    }
    void Error(std::string_view msg, std::initializer_list<Field> fields = {},
               std::source_location where = std::source_location::current()) const {
        if (Enabled(Level::Error)) Log(Level::Error, msg, fields, where);
    }

    void Flush() const;

private:
    struct Core {
        std::vector<std::shared_ptr<Sink>> sinks;
    };
    std::shared_ptr<const Core> core_;
    std::string name_;
    std::vector<Field> context_;
};

}  // namespace zevo::utils::log
