// Reads one entry of an EPUB archive back, uncompressed.
#pragma once

#include <string>

#include <zip.h>

namespace zevo::epub_testing {

// The uncompressed content of an archive entry; "<missing>" when there is none.
inline std::string Entry(const std::string& path, const std::string& name) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (za == nullptr) return "<no archive>";
    zip_stat_t st;
    std::string out = "<missing>";
    if (zip_stat(za, name.c_str(), 0, &st) == 0) {
        zip_file_t* f = zip_fopen(za, name.c_str(), 0);
        out.resize(st.size);
        zip_fread(f, out.data(), st.size);
        zip_fclose(f);
    }
    zip_close(za);
    return out;
}

}  // namespace zevo::epub_testing
