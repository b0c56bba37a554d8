// The built-in configuration text and stylesheet (embedded from builtin/).
#include "common/embed.h"
#include "common/panic.h"
#include "config/config.h"

namespace zevo::embed {
std::span<const EmbeddedFile> config_builtin();
}

namespace zevo::config {

namespace {

// The name must match an embedded file. A miss panics rather than returning an error, since
// ConfigTmpl and DefaultStylesheet return plain views and have no other text to offer.
std::string_view Builtin(std::string_view name) {
    const auto* f = embed::Find(embed::config_builtin(), name);
    if (!f) common::ThrowPanic("embedded configuration file missing: " + std::string(name));
    return f->data;
}

}  // namespace

std::string_view ConfigTmpl() { return Builtin("config.yaml"); }
std::string_view DefaultStylesheet() { return Builtin("stylesheet.css"); }

}  // namespace zevo::config
