// Test helpers for the conversion driver: a run environment with the built-in
// configuration and a memory log, small books, writers that succeed, fail or panic on
// demand, and the fixture that joins them.
#pragma once

#include <dirent.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/panic.h"
#include "config/config.h"
#include "convert/driver.h"
#include "state/local_env.h"
#include "support/builtin_config.h"
#include "utils/log/log.h"
#include "support/scratch.h"

namespace zevo::convert::testing {

// A small book with a title, a document id and a marker paragraph.
inline std::string Book(std::string_view id, std::string_view title = "Title", std::string_view marker = "text") {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><description><title-info>"
                       "<author><first-name>Ann</first-name><last-name>Writer</last-name></author><book-title>") +
           std::string(title) + "</book-title><lang>en</lang></title-info><document-info><id>" + std::string(id) +
           "</id></document-info></description><body><section><p>" + std::string(marker) +
           "</p></section></body></FictionBook>\n";
}

inline constexpr std::string_view kID1 = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a01";
inline constexpr std::string_view kID2 = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a02";

using zevo::testing::BuiltinConfig;

// How a fake writer behaves for a book whose source name contains a key.
// Cancel stands for an interrupt arriving while the writer runs: it stops the run
// (through on_cancel) and returns the context's error, as a writer does.
enum class Behaviour { Write, Fail, Panic, Throw, Cancel };

struct WriterCall {
    std::string src_name, temp, final;
    common::OutputFmt format;
    bool temp_existed;  // the reserved temporary file was there when the writer ran
};

// Writers for every format that record their calls; a book behaves as the first
// rule whose key its source name contains says (else it is written).
class FakeWriters {
public:
    std::vector<std::pair<std::string, Behaviour>> rules;
    std::vector<WriterCall> calls;
    std::vector<std::string> events;  // "generate", "publish-companions <final>", "discard"
    bool with_companions = false;
    std::function<void()> on_cancel;

    WriterTable Table() {
        WriterTable t;
        for (int f = 0; f <= 8; ++f) {
            Writer w;
            w.generate = [this](const common::Context& ctx, const content::Content& c, const std::string& temp,
                                const std::string& final, const config::DocumentConfig&, bool,
                                const utils::log::Logger&) -> common::Status {
                calls.push_back({c.SrcName, temp, final, c.OutputFormat, std::filesystem::exists(temp)});
                events.push_back("generate");
                switch (BehaviourFor(c.SrcName)) {
                    case Behaviour::Fail:
                        WriteAt(temp, "partial");
                        return common::Fail(common::Error("writer broke"));
                    case Behaviour::Panic:
                        WriteAt(temp, "partial");
                        common::ThrowPanic("writer panicked");
                    case Behaviour::Throw:
                        WriteAt(temp, "partial");
                        throw std::out_of_range("index 7 out of range");
                    case Behaviour::Cancel:
                        WriteAt(temp, "partial");
                        if (on_cancel) on_cancel();
                        return ctx.Err();
                    case Behaviour::Write:
                        break;
                }
                WriteAt(temp, "book:" + c.SrcName);
                if (with_companions) WriteAt(temp + ".assets/images/a.png", "png");
                return common::Ok();
            };
            if (with_companions) {
                w.publish_companions = [this](std::string_view temp, std::string_view final,
                                              bool) -> common::Status {
                    events.push_back("publish-companions " + std::string(final) +
                                     (std::filesystem::exists(std::string(final)) ? " (book there)" : ""));
                    std::filesystem::remove_all(std::string(temp) + ".assets");
                    return common::Ok();
                };
                w.discard_companions = [this](std::string_view temp) {
                    events.push_back("discard");
                    std::filesystem::remove_all(std::string(temp) + ".assets");
                };
            }
            t.Set(static_cast<common::OutputFmt>(f), std::move(w));
        }
        return t;
    }

private:
    Behaviour BehaviourFor(const std::string& name) const {
        for (const auto& [key, b] : rules)
            if (name.find(key) != std::string::npos) return b;
        return Behaviour::Write;
    }
    static void WriteAt(const std::string& path, std::string_view data) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    }
};

// A run environment over a scratch folder. TMPDIR points into the scratch folder,
// so the work directories that preparation makes can be counted.
class DriverEnv {
public:
    DriverEnv() : env_(state::LocalEnv::New()), sink_(std::make_shared<utils::log::MemorySink>()) {
        env_->Cfg = BuiltinConfig();
        env_->Log = utils::log::Logger({sink_}).Named("zevo");
        env_->DefaultStyle = std::string(config::DefaultStylesheet());
        ctx_ = state::ContextWithEnv(common::Context{stop_.get_token(), nullptr}, env_.get());
        std::filesystem::create_directories(Tmp());
        if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
        ::setenv("TMPDIR", Tmp().c_str(), 1);
    }
    ~DriverEnv() {
        if (old_tmpdir_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }

    state::LocalEnv& Env() { return *env_; }
    config::DocumentConfig& Doc() { return env_->Cfg.Document; }
    const common::Context& Ctx() const { return ctx_; }
    void Cancel() { stop_.request_stop(); }
    utils::log::MemorySink& Sink() { return *sink_; }
    utils::log::Logger Log() const { return env_->Log.Named("convert"); }
    std::vector<utils::log::Entry> Logged(std::string_view msg) const { return sink_->Find(msg); }

    std::string Dir(std::string_view rel = "") const { return rel.empty() ? dir_.Path() : dir_ / rel; }
    std::string Tmp() const { return dir_ / "tmp"; }
    std::string Write(std::string_view rel, std::string_view data) const {
        std::string p = Dir(rel);
        zevo::testing::WriteFileBytes(p, data);
        return p;
    }
    // Every path below dir, relative to it, sorted.
    static std::vector<std::string> Listing(const std::string& dir) {
        std::vector<std::string> out;
        if (!std::filesystem::exists(dir)) return out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            out.push_back(std::filesystem::relative(e.path(), dir).string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    zevo::testing::ScratchDir dir_;
    std::unique_ptr<state::LocalEnv> env_;
    std::shared_ptr<utils::log::MemorySink> sink_;
    std::stop_source stop_;
    common::Context ctx_;
    std::string old_tmpdir_;
};

// The fixture of the driver tests: a run environment whose outputs are named after
// their sources (no output name template) and fake writers to run books through.
class DriverTest : public ::testing::Test {
protected:
    DriverTest() { env_.Doc().OutputNameTemplate.clear(); }

    // The writer table for one run, made afresh from the fake writers.
    const WriterTable& Writers() {
        table_ = writers_.Table();
        return table_;
    }
    // Runs the convert action over the fake writers.
    common::Status RunConvert(const Options& opts) { return RunWith(env_.Ctx(), opts, Writers()); }
    // The work directories left in the temporary folder (with their contents).
    std::vector<std::string> WorkDirs() const { return DriverEnv::Listing(env_.Tmp()); }

    DriverEnv env_;
    FakeWriters writers_;
    WriterTable table_;
};

}  // namespace zevo::convert::testing
