/*
 * Turns a logging call into one Entry and hands it to each sink that admits its level. Copies of a
 * Logger share one immutable sink list through core_ but carry their own name and context fields,
 * so a child never changes its parent. A default-made Logger has no core_, and its logging and
 * flushing do nothing.
 */
#include "utils/log/log.h"

namespace zevo::utils::log {

std::string_view LevelName(Level l) {
    switch (l) {
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warn: return "WARN";
        case Level::Error: return "ERROR";
        case Level::DPanic: return "DPANIC";
        case Level::Panic: return "PANIC";
        case Level::Fatal: return "FATAL";
    }
    return "UNKNOWN";
}

std::vector<Entry> MemorySink::Find(std::string_view msg) const {
    std::lock_guard lock(mu_);
    std::vector<Entry> out;
    for (const auto& e : entries_)
        if (e.message == msg) out.push_back(e);
    return out;
}

// The first match wins, and the pointer refers into e, so it must not outlive the entry or a
// change to its fields.
const FieldValue* FindField(const Entry& e, std::string_view key) {
    for (const auto& f : e.fields)
        if (f.key == key) return &f.value;
    return nullptr;
}

std::string FieldText(const Entry& e, std::string_view key) {
    const FieldValue* v = FindField(e, key);
    if (!v) return {};
    if (const auto* s = std::get_if<std::string>(v)) return *s;
    if (const auto* err = std::get_if<common::Error>(v)) return err->Message();
    return {};
}

Logger::Logger(std::vector<std::shared_ptr<Sink>> sinks)
    : core_(std::make_shared<const Core>(Core{std::move(sinks)})) {}

Logger Logger::Named(std::string_view name) const {
    Logger child = *this;
    if (name.empty()) return child;
    child.name_ = name_.empty() ? std::string(name) : name_ + "." + std::string(name);
    return child;
}

Logger Logger::With(std::initializer_list<Field> fields) const {
    Logger child = *this;
    child.context_.insert(child.context_.end(), fields.begin(), fields.end());
    return child;
}

bool Logger::Enabled(Level l) const {
    if (!core_) return false;
    for (const auto& s : core_->sinks)
        if (s->Admits(l)) return true;
    return false;
}

void Logger::Log(Level l, std::string_view msg, std::vector<Field> fields, std::source_location where) const {
    if (!core_) return;
    Entry e;
    e.level = l;
    e.time = Clock::now();
    e.logger = name_;
    e.message = std::string(msg);
    if (context_.empty()) {
        e.fields = std::move(fields);
    } else {
        // Context fields come first and duplicates are kept: with id=1 in the context and id=2 in
        // the call, both are written and FindField returns 1.
        e.fields = context_;
        e.fields.insert(e.fields.end(), std::make_move_iterator(fields.begin()), std::make_move_iterator(fields.end()));
    }
    e.where = where;
    // Each sink is asked again, because Enabled only tells that at least one of them admits the
    // level.
    for (const auto& s : core_->sinks)
        if (s->Admits(l)) s->Write(e);
}

void Logger::Flush() const {
    if (!core_) return;
    for (const auto& s : core_->sinks) s->Flush();
}

}  // namespace zevo::utils::log
