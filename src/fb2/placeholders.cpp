// The built-in placeholder images.
#include <span>
#include <string>

#include "common/embed.h"
#include "common/panic.h"
#include "fb2/read.h"

namespace zevo::embed {
std::span<const EmbeddedFile> fb2_placeholders();
}

namespace zevo::fb2 {

namespace {

// A built-in file that must exist: its absence is a broken build.
std::string_view MustReadPlaceholder(std::string_view name) {
    const embed::EmbeddedFile* f = embed::Find(embed::fb2_placeholders(), name);
    if (f == nullptr)
        common::ThrowPanic("embedded placeholder missing: " + std::string(name) + ": file does not exist");
    return f->data;
}

}  // namespace

std::string_view BrokenImage() {
    static const std::string_view data = MustReadPlaceholder("placeholders/broken.svg");
    return data;
}

std::string_view NotFoundImage() {
    static const std::string_view data = MustReadPlaceholder("placeholders/not-found.svg");
    return data;
}

}  // namespace zevo::fb2
