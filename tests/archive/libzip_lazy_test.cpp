// The stand-in for libzip that opens the shared library on first use: every call reaches
// the real library, and without it the openers fail with the load error as their text.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

#ifndef ZEVO_LIBZIP_MISSING

// A temporary file name, removed at the end of the test.
struct TempPath {
    std::string path;
    // mkstemp fills in the X characters in place, so name must be a writable array and path can be
    // set only afterwards. The descriptor is closed at once because only the name is needed, which
    // leaves an empty file behind.
    TempPath() {
        char name[] = "/tmp/zevo-libzip-lazy-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        close(fd);
        path = name;
    }
    ~TempPath() { std::remove(path.c_str()); }
};

TEST(LibzipLazy, WritesAndReadsAnArchiveThroughTheLibrary) {
    TempPath tmp;
    int err = 0;
    // The file already exists and is empty; ZIP_TRUNCATE makes libzip start a new archive instead
    // of reading it as one.
    zip_t* za = zip_open(tmp.path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr) << err;
    static const char kText[] = "stored through the stand-in";
    // The last argument 0 leaves the buffer with the caller. libzip reads it as late as zip_close,
    // so it must live until then. The size leaves out the terminating zero.
    zip_source_t* src = zip_source_buffer(za, kText, sizeof kText - 1, 0);
    ASSERT_NE(src, nullptr) << zip_strerror(za);
    // Once the add succeeds, the archive owns src, and it must not be freed here.
    ASSERT_GE(zip_file_add(za, "dir/a.txt", src, ZIP_FL_ENC_UTF_8), 0) << zip_strerror(za);
    // The entry is written to disk only at this point, so the archive must be closed before it is
    // opened again.
    ASSERT_EQ(zip_close(za), 0);

    int fd = open(tmp.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // On success the archive takes over fd, which is why there is no close for it below.
    za = zip_fdopen(fd, 0, &err);
    ASSERT_NE(za, nullptr) << err;
    ASSERT_EQ(zip_get_num_entries(za, 0), 1);
    EXPECT_STREQ(zip_get_name(za, 0, 0), "dir/a.txt");
    zip_stat_t st;
    zip_stat_init(&st);
    ASSERT_EQ(zip_stat_index(za, 0, 0, &st), 0);
    EXPECT_EQ(st.size, sizeof kText - 1);
    zip_file_t* f = zip_fopen_index(za, 0, 0);
    ASSERT_NE(f, nullptr);
    std::string back(st.size, '\0');
    EXPECT_EQ(zip_fread(f, back.data(), back.size()), static_cast<zip_int64_t>(back.size()));
    EXPECT_EQ(back, kText);
    EXPECT_EQ(zip_fclose(f), 0);
    zip_discard(za);

    // The library's own error texts come through.
    zip_error_t e;
    zip_error_init_with_code(&e, ZIP_ER_NOENT);
    EXPECT_STREQ(zip_error_strerror(&e), "No such file");
    zip_error_fini(&e);
}

#else

TEST(LibzipLazy, WithoutTheLibraryOpenersFailWithTheLoadError) {
    // ZEVO_LIBZIP_MISSING must be a string literal, since it is joined with the texts around it.
    const std::string prefix = "unable to load " ZEVO_LIBZIP_MISSING " to read or write ZIP archives: ";

    int err = 0;
    EXPECT_EQ(zip_open("/nonexistent.zip", ZIP_RDONLY, &err), nullptr);
    EXPECT_EQ(err, ZIP_ER_INTERNAL);
    EXPECT_EQ(zip_fdopen(0, 0, &err), nullptr);

    zip_error_t e;
    zip_error_init_with_code(&e, err);
    // The text is copied because the one returned by libzip belongs to e and ends with
    // zip_error_fini.
    const std::string text = zip_error_strerror(&e);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    EXPECT_GT(text.size(), prefix.size()) << "the reason is given";
    zip_error_fini(&e);

    zip_error_init(&e);
    auto callback = [](void*, void*, zip_uint64_t, zip_source_cmd_t) -> zip_int64_t { return -1; };
    // This call reports through a zip_error_t instead of an int code, so the load error has to
    // arrive that way too.
    EXPECT_EQ(zip_source_function_create(callback, nullptr, &e), nullptr);
    EXPECT_EQ(e.zip_err, ZIP_ER_INTERNAL);
    EXPECT_EQ(std::string(zip_error_strerror(&e)).rfind(prefix, 0), 0u);
    zip_error_fini(&e);
}

#endif

}  // namespace
