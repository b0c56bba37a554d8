// Files built into the program (see zevo_embed in cmake/Zevo.cmake).
#pragma once

#include <span>
#include <string_view>

namespace zevo::embed {

struct EmbeddedFile {
    std::string_view name;  // path relative to the embedding package's base folder
    std::string_view data;  // the bytes; a NUL byte follows them in memory
};

// The file of that name, or nullptr.
inline const EmbeddedFile* Find(std::span<const EmbeddedFile> files, std::string_view name) {
    for (const auto& f : files)
        if (f.name == name) return &f;
    return nullptr;
}

}  // namespace zevo::embed
