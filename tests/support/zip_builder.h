// Test helpers: ZIP archives built on the spot with libzip, and the names in one.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "support/scratch.h"

namespace zevo::testing {

struct ZipItem {
    std::string name;  // stored bytes of the name
    std::string data;  // ignored for folders
    bool folder = false;
    // Valid UTF-8 non-ASCII names carry the UTF-8 mark unless this is set; other
    // names never carry it.
    bool no_utf8_mark = false;
};

namespace detail {

inline bool IsUTF8NonASCII(const std::string& s) {
    bool high = false;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { ++i; continue; }
        high = true;
        std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return high;
}

// Clears the UTF-8 mark (bit 11 of the flags) of the named entry in both headers.
inline void ClearUTF8Mark(std::string& zip, const std::string& name) {
    auto u16 = [&](std::size_t p) { return std::size_t(static_cast<unsigned char>(zip[p])) | std::size_t(static_cast<unsigned char>(zip[p + 1])) << 8; };
    struct Header { const char* sig; std::size_t flags, name_len, name_at; };
    for (Header h : {Header{"PK\x03\x04", 6, 26, 30}, Header{"PK\x01\x02", 8, 28, 46}}) {
        for (std::size_t p = zip.find(h.sig, 0, 4); p != std::string::npos; p = zip.find(h.sig, p + 4, 4)) {
            if (p + h.name_at > zip.size() || u16(p + h.name_len) != name.size()) continue;
            if (zip.compare(p + h.name_at, name.size(), name) != 0) continue;
            zip[p + h.flags + 1] = static_cast<char>(zip[p + h.flags + 1] & ~0x08);
        }
    }
}

}  // namespace detail

// Writes an archive with the items in order; fails the test on a libzip error.
inline void WriteZip(const std::string& path, const std::vector<ZipItem>& items) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr) << "zip_open " << path << ": " << err;
    std::vector<std::string> unmark;
    for (const ZipItem& it : items) {
        std::string name = it.name;
        if (it.folder && !name.empty() && name.back() == '/') name.pop_back();
        zip_flags_t enc = ZIP_FL_ENC_GUESS;
        if (detail::IsUTF8NonASCII(name)) {
            enc = ZIP_FL_ENC_UTF_8;
            if (it.no_utf8_mark) unmark.push_back(it.folder ? name + "/" : name);
        }
        if (it.folder) {
            if (zip_dir_add(z, name.c_str(), enc) < 0) {
                ADD_FAILURE() << zip_strerror(z);
                zip_discard(z);
                return;
            }
            continue;
        }
        // libzip frees the copy when the archive is written.
        void* copy = std::malloc(it.data.size() ? it.data.size() : 1);
        std::memcpy(copy, it.data.data(), it.data.size());
        zip_source_t* src = zip_source_buffer(z, copy, it.data.size(), 1);
        if (src == nullptr || zip_file_add(z, name.c_str(), src, enc | ZIP_FL_OVERWRITE) < 0) {
            ADD_FAILURE() << "adding " << name << ": " << zip_strerror(z);
            if (src) zip_source_free(src);
            zip_discard(z);
            return;
        }
    }
    ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
    if (unmark.empty()) return;
    std::string bytes = ReadFileBytes(path);
    for (const auto& n : unmark) detail::ClearUTF8Mark(bytes, n);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The entry names of the archive at path as stored, in directory order; none when it
// does not open.
inline std::vector<std::string> ZipNames(const std::string& path) {
    std::vector<std::string> names;
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (z == nullptr) return names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) names.emplace_back(zip_get_name(z, i, ZIP_FL_ENC_RAW));
    zip_close(z);
    return names;
}

}  // namespace zevo::testing
