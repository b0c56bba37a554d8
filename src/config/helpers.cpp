#include <unistd.h>

#include "config/config.h"

namespace zevo::config {

std::string CleanFileName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        if (c != '\0' && c != '/' && c != ':') out += c;
    std::size_t dots = out.find_first_not_of('.');
    out.erase(0, dots == std::string::npos ? out.size() : dots);
    if (out.empty()) return "_bad_file_name_";
    return out;
}

bool EnableColorOutput(std::FILE* stream) {
    if (!stream) return false;
    int fd = ::fileno(stream);
    return fd >= 0 && ::isatty(fd) == 1;
}

}  // namespace zevo::config
