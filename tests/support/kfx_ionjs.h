// Decoding KFX containers with ion-js, a reader no one here wrote: tests/e2e/kfx/decode.js
// run by Node.js over the ion-js that tests/e2e/kfx/install put into the build tree
// (tests declare FIXTURES kfx_ionjs so that the install runs first). Without Node.js or
// the install a test skips with the reason; with ZEVO_CI set (CI) it fails instead.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zevo::testing {

inline const std::string kIonJSDir = ZEVO_BINARY_DIR "/tools/kfx-ionjs";

// Why the decoder cannot run, or nothing.
inline std::optional<std::string> IonJSMissing() {
    if (std::system("command -v node > /dev/null 2>&1") != 0) return "Node.js (node) is not installed";
    if (!std::filesystem::exists(kIonJSDir + "/node_modules/ion-js/package.json"))
        return "ion-js is not installed in " + kIonJSDir + " (tests/e2e/kfx/install)";
    return std::nullopt;
}

// Skips the calling test when the decoder is missing, or fails it in CI.
#define ZEVO_REQUIRE_IONJS()                                                         \
    do {                                                                             \
        if (auto missing = ::zevo::testing::IonJSMissing()) {                        \
            if (std::getenv("ZEVO_CI") != nullptr) FAIL() << *missing;               \
            GTEST_SKIP() << *missing;                                                \
        }                                                                            \
    } while (0)

struct IonJSDecoded {
    bool ok = false;
    nlohmann::json json;  // when ok
    std::string error;    // what the decoder said otherwise
};

struct NodeRun {
    bool ok = false;     // exit status 0
    std::string output;  // standard output and standard error
};

// An argument for the shell, single-quoted.
inline std::string ShellQuoted(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs one of the scripts of tests/e2e/kfx (such as "style_closure.js") with arguments
// (a file, then options).
inline NodeRun RunKFXScript(const std::string& script, const std::vector<std::string>& args) {
    std::string cmd = "NODE_PATH='" + kIonJSDir + "/node_modules' node '" ZEVO_SOURCE_DIR "/tests/e2e/kfx/" + script + "'";
    for (const auto& a : args) cmd += " " + ShellQuoted(a);
    cmd += " 2>&1";
    NodeRun out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        out.output = "cannot run node";
        return out;
    }
    char buf[65536];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.output.append(buf, n);
    out.ok = pclose(p) == 0;
    return out;
}

// The same over one file.
inline NodeRun RunKFXScript(const std::string& script, const std::string& path) {
    return RunKFXScript(script, std::vector<std::string>{path});
}

// Runs the decoder over a container file.
inline IonJSDecoded DecodeKFXWithIonJS(const std::string& path) {
    IonJSDecoded out;
    NodeRun run = RunKFXScript("decode.js", path);
    if (!run.ok) {
        out.error = run.output;
        return out;
    }
    try {
        out.json = nlohmann::json::parse(run.output);
        out.ok = true;
    } catch (const std::exception& e) {
        out.error = std::string("decoder output is not JSON: ") + e.what();
    }
    return out;
}

}  // namespace zevo::testing
