// The style registry of one stylesheet made once and kept as bytes: the registry
// NewStyleRegistryFromCSS gives for the parsed text, its warnings and what parsing and
// mapping logged. The build makes the one of the built-in stylesheet, so that a book
// with no stylesheet of its own, which gets exactly that text, reads its registry back
// instead of parsing and mapping the text on every run.
//
//   RegistrySnapshot made = MakeRegistrySnapshot(css);            // at build time
//   std::string bytes = EncodeRegistrySnapshot(made);
//   ...
//   if (auto snap = DecodeRegistrySnapshot(bytes, css)) {         // css as combined
//       ReplayRegistryLog(snap->Log, log);
//       use(std::move(snap->Registry));
//   }
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/kfx/style/registry.h"
#include "utils/log/log.h"

namespace zevo::convert::kfx::style {

struct RegistrySnapshot {
    std::string CSS;  // the stylesheet text it was made from
    StyleRegistry Registry;
    std::vector<std::string> Warnings;
    // Parsing and mapping's entries (level, logger name below the caller's, message,
    // fields), in order.
    std::vector<utils::log::Entry> Log;
    // False when the text declares @font-face rules, whose fonts come from the book's
    // resources: such a snapshot is not written.
    bool Usable = true;
};

// Parses css as the KFX writer parses the combined stylesheets and makes its registry
// (untraced), keeping what that logs at any level.
RegistrySnapshot MakeRegistrySnapshot(std::string_view css);

// The bytes of a snapshot; "" for one that is not usable or logs a field of a kind other
// than text, integer, float, boolean or texts.
std::string EncodeRegistrySnapshot(const RegistrySnapshot& snap);

// The snapshot of the bytes when it was made from exactly this css; nothing for other
// text, empty or malformed bytes.
std::optional<RegistrySnapshot> DecodeRegistrySnapshot(std::string_view bytes, std::string_view css);

// Tells the kept entries to log, each through log.Named(its logger) as its level admits.
void ReplayRegistryLog(const std::vector<utils::log::Entry>& entries, const utils::log::Logger& log);

}  // namespace zevo::convert::kfx::style
