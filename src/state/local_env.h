// The run environment: the one object that lives for the whole run, carried in the
// context. Every component that needs the configuration, the logger, the debug report
// or the switches of the convert command takes it from there.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/codepage.h"
#include "common/context.h"
#include "common/enums.h"
#include "config/model.h"
#include "report/report.h"
#include "utils/log/log.h"

namespace zevo::state {

struct LocalEnv {
    // The effective configuration (the convert action adjusts the cover settings and
    // the KFX compression choice in it before the first book).
    config::Config Cfg;
    // The debug report; absent (every operation a no-op) when the debug switch is off.
    report::Report Rpt;
    // The root logger ("zevo"); writes nowhere until the start hook has made it.
    utils::log::Logger Log;

    // Switches of the convert command.
    bool NoDirs = false;
    bool NoCover = false;
    bool Overwrite = false;
    bool KindleEbook = false;
    std::string KindleASIN;
    // Decoder for archive entry names flagged as not UTF-8.
    std::optional<archive::CodePage> CodePage;
    // Cover image used when a cover has to be generated, and the default stylesheet.
    std::string DefaultCover;
    // The default cover is the ready-made one, already what image preparation makes of
    // the drawing for this run's format and image settings.
    bool DefaultCoverPrepared = false;
    std::string DefaultStyle;
    // The eight built-in vignette SVGs.
    std::map<common::VignettePos, std::string_view> DefaultVignettes;

    std::chrono::system_clock::time_point Started() const { return started_; }
    std::chrono::nanoseconds Uptime() const { return std::chrono::system_clock::now() - started_; }

    // Undoes what the start hook redirected into the root logger; flushes the logger.
    void SetStdLogRestorer(std::function<void()> f) { restore_ = std::move(f); }
    void RestoreStdLog();

    // A new environment: the start time now and the built-in vignettes loaded.
    static std::unique_ptr<LocalEnv> New();

private:
    LocalEnv() = default;
    std::chrono::system_clock::time_point started_;
    std::function<void()> restore_;
};

// A copy of ctx that carries env.
common::Context ContextWithEnv(common::Context ctx, LocalEnv* env);
// The environment carried by ctx; a context without one is a program error and
// panics with "localenv not found in context".
LocalEnv& EnvFrom(const common::Context& ctx);

// The built-in default cover (SVG).
std::string_view DefaultCoverSVG();
// The built-in default cover as the Kindle formats use it with the built-in image
// settings: the drawing rendered at the screen size and prepared as a cover (JPEG).
std::string_view PreparedKindleCover();

}  // namespace zevo::state
