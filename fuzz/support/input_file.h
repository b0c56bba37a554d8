// Fuzzing helper: the current input as a file, for code that reads from a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zevo::fuzz {

// An in-memory file of this process reached by its /proc path (a file on disk would
// cost a write-back for every input). Making one aborts when the system refuses.
class InputFile {
public:
    explicit InputFile(const char* name);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Replaces the contents with data; false when the file could not be written.
    bool Write(const std::uint8_t* data, std::size_t size);
    const std::string& Path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

}  // namespace zevo::fuzz
