#include <unistd.h>

#include "config/config.h"

#include "common/controls.h"
#include "common/utf8.h"

namespace zevo::config {

// Control characters (NUL, C0, DEL, C1) and bidirectional overrides and isolates go
// with "/" and ":": a name from a book's metadata can neither hide its extension nor
// act on the terminal that lists it. Bytes that are not valid UTF-8 stay.
std::string CleanFileName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const char c = name[i];
        if (common::MayBeginControlOrBidi(static_cast<unsigned char>(c))) {
            std::size_t size = 1;
            char32_t r = 0;
            if (common::utf8::ValidAt(name, i, r, size) && common::IsControlOrBidi(r)) {
                i += size;  // controls and direction overrides never reach a file name
                continue;
            }
            out.append(name.substr(i, size));
            i += size;
            continue;
        }
        if (c != '/' && c != ':') out += c;
        ++i;
    }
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
