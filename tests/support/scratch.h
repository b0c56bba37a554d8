// Test helpers: a scratch folder removed afterwards, whole-file reads and writes,
// the lines of a text, and a minimal FB2 text.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zevo::testing {

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::string& path, std::string_view data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The lines of text, each ended by a newline (which is not part of it); text after
// the last newline is left out.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

// A fresh folder under the system temporary directory, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zevo-test-XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        if (made == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    // The path of rel below the folder.
    std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }
    // Writes a file below the folder (making its parent folders) and returns its path.
    std::string Write(std::string_view name, std::string_view data) const {
        const std::string p = *this / name;
        WriteFileBytes(p, data);
        return p;
    }

private:
    std::string path_;
};

// A minimal FB2 text (UTF-8) with a marker in its body.
inline std::string Fb2Text(std::string_view marker = "text") {
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><body><p>") +
           std::string(marker) + "</p></body></FictionBook>\n";
}

}  // namespace zevo::testing
