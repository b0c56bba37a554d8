// libzip opened on first use instead of at program start (linked in place of the shared
// library by builds that link their dependencies statically; see cmake/StaticDeps.cmake).
//
// Most runs never touch a ZIP archive: only EPUB packaging, ZIP sources and the debug
// report do. Linking libzip would make the dynamic loader map and relocate it, and the
// libraries it pulls in (libcrypto, bzip2, ...), before main() on every run. Here each
// libzip function zevo calls is defined with its own signature and forwards to the real
// one, resolved from the shared library the first time any of them is called (once per
// process, thread-safe). The callers are unchanged.
//
// When the library cannot be loaded no archive object can ever exist, so the only calls
// that can come are those that open or create one and those that report errors: the
// openers fail with ZIP_ER_INTERNAL, the error functions work on the plain zip_error_t,
// and zip_error_strerror/zip_strerror give "unable to load libzip.so.4 to read or write
// ZIP archives: <reason>", which the callers then report in their usual messages.
#include <dlfcn.h>
#include <zip.h>

#include <string>

namespace {

// The library's name; a build may name another (the tests name a missing one).
#ifndef ZEVO_LIBZIP_LIBRARY
#define ZEVO_LIBZIP_LIBRARY "libzip.so.4"
#endif
constexpr const char* kLibzipLibrary = ZEVO_LIBZIP_LIBRARY;

// X-list of every forwarded function.
#define ZEVO_LIBZIP_FUNCTIONS(X)                                                                            \
    X(zip_close) X(zip_dir_add) X(zip_discard) X(zip_error_fini) X(zip_error_init)                          \
    X(zip_error_init_with_code) X(zip_error_set) X(zip_error_strerror) X(zip_error_to_data) X(zip_fclose)  \
    X(zip_fdopen) X(zip_file_add) X(zip_file_extra_field_get) X(zip_file_extra_field_get_by_id)            \
    X(zip_file_extra_field_set) X(zip_file_extra_fields_count) X(zip_file_get_error) X(zip_file_set_mtime) \
    X(zip_fopen) X(zip_fopen_index) X(zip_fread) X(zip_get_error) X(zip_get_name) X(zip_get_num_entries)   \
    X(zip_open) X(zip_open_from_source) X(zip_set_file_compression) X(zip_source_buffer)                   \
    X(zip_source_file) X(zip_source_free) X(zip_source_function_create) X(zip_source_seek_compute_offset)  \
    X(zip_source_zip) X(zip_stat) X(zip_stat_index) X(zip_stat_init) X(zip_strerror)

struct LibzipApi {
#define ZEVO_LIBZIP_SLOT(name) decltype(&::name) name = nullptr;
    ZEVO_LIBZIP_FUNCTIONS(ZEVO_LIBZIP_SLOT)
#undef ZEVO_LIBZIP_SLOT
};

struct Loaded {
    LibzipApi api;
    bool ok = false;
    std::string error;  // why the library is unavailable, when !ok
};

// Opens libzip once per process; every later call returns the same table, or the same
// error when the library or one of its functions is missing.
const Loaded& Lib() {
    static const Loaded loaded = [] {
        Loaded l;
        const std::string prefix = std::string("unable to load ") + kLibzipLibrary + " to read or write ZIP archives: ";
        void* lib = dlopen(kLibzipLibrary, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* why = dlerror();
            l.error = prefix + (why != nullptr ? why : "unknown error");
            return l;
        }
#define ZEVO_LIBZIP_RESOLVE(name)                                                      \
    l.api.name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name));              \
    if (l.api.name == nullptr) {                                                       \
        l.error = prefix + "function " #name " is missing";                            \
        return l;                                                                      \
    }
        ZEVO_LIBZIP_FUNCTIONS(ZEVO_LIBZIP_RESOLVE)
#undef ZEVO_LIBZIP_RESOLVE
        // The library stays loaded for the life of the process.
        l.ok = true;
        return l;
    }();
    return loaded;
}

const LibzipApi* Api() {
    const Loaded& l = Lib();
    return l.ok ? &l.api : nullptr;
}

}  // namespace

// ZEVO_LIBZIP_FORWARD(ret, name, (params), (args), fallback...): defines name to call
// the library's function, or to run the fallback statements when the library is
// unavailable.
#define ZEVO_LIBZIP_FORWARD(ret, name, params, args, ...)          \
    ret name params {                                              \
        if (const LibzipApi* api = Api()) return api->name args;   \
        __VA_ARGS__;                                               \
    }

// Openers: fail as libzip does on an internal error.
ZEVO_LIBZIP_FORWARD(zip_t*, zip_open, (const char* path, int flags, int* errorp), (path, flags, errorp),
                    if (errorp != nullptr) *errorp = ZIP_ER_INTERNAL;
                    return nullptr)
ZEVO_LIBZIP_FORWARD(zip_t*, zip_fdopen, (int fd, int flags, int* errorp), (fd, flags, errorp),
                    if (errorp != nullptr) *errorp = ZIP_ER_INTERNAL;
                    return nullptr)
ZEVO_LIBZIP_FORWARD(zip_t*, zip_open_from_source, (zip_source_t * src, int flags, zip_error_t* error),
                    (src, flags, error), if (error != nullptr) error->zip_err = ZIP_ER_INTERNAL;
                    return nullptr)
ZEVO_LIBZIP_FORWARD(zip_source_t*, zip_source_function_create,
                    (zip_source_callback callback, void* userdata, zip_error_t* error), (callback, userdata, error),
                    if (error != nullptr) error->zip_err = ZIP_ER_INTERNAL;
                    return nullptr)

// Errors: the plain structure, and the load failure as the text of every error.
ZEVO_LIBZIP_FORWARD(void, zip_error_init, (zip_error_t * error), (error),
                    *error = zip_error_t{ZIP_ER_OK, 0, nullptr})
ZEVO_LIBZIP_FORWARD(void, zip_error_init_with_code, (zip_error_t * error, int ze), (error, ze),
                    *error = zip_error_t{ze, 0, nullptr})
ZEVO_LIBZIP_FORWARD(void, zip_error_fini, (zip_error_t * error), (error), (void)error)
ZEVO_LIBZIP_FORWARD(void, zip_error_set, (zip_error_t * error, int ze, int se), (error, ze, se),
                    if (error != nullptr) {
                        error->zip_err = ze;
                        error->sys_err = se;
                    })
ZEVO_LIBZIP_FORWARD(const char*, zip_error_strerror, (zip_error_t * error), (error), (void)error;
                    return Lib().error.c_str())
ZEVO_LIBZIP_FORWARD(const char*, zip_strerror, (zip_t * za), (za), (void)za; return Lib().error.c_str())
ZEVO_LIBZIP_FORWARD(void, zip_stat_init, (zip_stat_t * st), (st), *st = zip_stat_t{})
ZEVO_LIBZIP_FORWARD(void, zip_source_free, (zip_source_t * src), (src), (void)src)

// The rest take an archive, file or source that only the library can have made, so they
// are never reached without it; should one be, it fails as libzip does.
#define ZEVO_LIBZIP_NO_ARCHIVE return nullptr
#define ZEVO_LIBZIP_NO_RESULT return -1
ZEVO_LIBZIP_FORWARD(int, zip_close, (zip_t * za), (za), ZEVO_LIBZIP_NO_RESULT)
ZEVO_LIBZIP_FORWARD(zip_int64_t, zip_dir_add, (zip_t * za, const char* name, zip_flags_t flags), (za, name, flags),
                    ZEVO_LIBZIP_NO_RESULT)
ZEVO_LIBZIP_FORWARD(void, zip_discard, (zip_t * za), (za), (void)za)
ZEVO_LIBZIP_FORWARD(zip_int64_t, zip_error_to_data, (const zip_error_t* error, void* data, zip_uint64_t length),
                    (error, data, length), ZEVO_LIBZIP_NO_RESULT)
ZEVO_LIBZIP_FORWARD(int, zip_fclose, (zip_file_t * zf), (zf), ZEVO_LIBZIP_NO_RESULT)
ZEVO_LIBZIP_FORWARD(zip_int64_t, zip_file_add, (zip_t * za, const char* name, zip_source_t* src, zip_flags_t flags),
                    (za, name, src, flags), ZEVO_LIBZIP_NO_RESULT)
ZEVO_LIBZIP_FORWARD(const zip_uint8_t*, zip_file_extra_field_get,
                    (zip_t * za, zip_uint64_t idx, zip_uint16_t ef_idx, zip_uint16_t* idp, zip_uint16_t* lenp,
                     zip_flags_t flags),
                    (za, idx, ef_idx, idp, lenp, flags), ZEVO_LIBZIP_NO_ARCHIVE)
ZEVO_LIBZIP_FORWARD(const zip_uint8_t*, zip_file_extra_field_get_by_id,
                    (zip_t * za, zip_uint64_t idx, zip_uint16_t ef_id, zip_uint16_t ef_idx, zip_uint16_t* lenp,
                     zip_flags_t flags),
                    (za, idx, ef_id, ef_idx, lenp, flags), ZEVO_LIBZIP_NO_ARCHIVE)
ZEVO_LIBZIP_FORWARD(int, zip_file_extra_field_set,
                    (zip_t * za, zip_uint64_t idx, zip_uint16_t ef_id, zip_uint16_t ef_idx, const zip_uint8_t* data,
                     zip_uint16_t len, zip_flags_t flags),
                    (za, idx, ef_id, ef_idx, data, len, flags), ZEVO_LIBZIP_NO_RESULT)
ZEVO_LIBZIP_FORWARD(zip_int16_t, zip_file_extra_fields_count, (zip_t * za, zip_uint64_t idx, zip_flags_t flags),
                    (za, idx, flags), ZEVO_LIBZIP_NO_RESULT)
ZEVO_LIBZIP_FORWARD(zip_error_t*, zip_file_get_error, (zip_file_t * zf), (zf), ZEVO_LIBZIP_NO_ARCHIVE)
ZEVO_LIBZIP_FORWARD(int, zip_file_set_mtime, (zip_t * za, zip_uint64_t idx, time_t mtime, zip_flags_t flags),
                    (za, idx, mtime, flags), ZEVO_LIBZIP_NO_RESULT)
ZEVO_LIBZIP_FORWARD(zip_file_t*, zip_fopen, (zip_t * za, const char* name, zip_flags_t flags), (za, name, flags),
                    ZEVO_LIBZIP_NO_ARCHIVE)
ZEVO_LIBZIP_FORWARD(zip_file_t*, zip_fopen_index, (zip_t * za, zip_uint64_t idx, zip_flags_t flags),
                    (za, idx, flags), ZEVO_LIBZIP_NO_ARCHIVE)
ZEVO_LIBZIP_FORWARD(zip_int64_t, zip_fread, (zip_file_t * zf, void* buf, zip_uint64_t n), (zf, buf, n),
                    ZEVO_LIBZIP_NO_RESULT)
ZEVO_LIBZIP_FORWARD(zip_error_t*, zip_get_error, (zip_t * za), (za), ZEVO_LIBZIP_NO_ARCHIVE)
ZEVO_LIBZIP_FORWARD(const char*, zip_get_name, (zip_t * za, zip_uint64_t idx, zip_flags_t flags), (za, idx, flags),
                    ZEVO_LIBZIP_NO_ARCHIVE)
ZEVO_LIBZIP_FORWARD(zip_int64_t, zip_get_num_entries, (zip_t * za, zip_flags_t flags), (za, flags),
                    ZEVO_LIBZIP_NO_RESULT)
ZEVO_LIBZIP_FORWARD(int, zip_set_file_compression, (zip_t * za, zip_uint64_t idx, zip_int32_t method, zip_uint32_t level),
                    (za, idx, method, level), ZEVO_LIBZIP_NO_RESULT)
ZEVO_LIBZIP_FORWARD(zip_source_t*, zip_source_buffer, (zip_t * za, const void* data, zip_uint64_t len, int freep),
                    (za, data, len, freep), ZEVO_LIBZIP_NO_ARCHIVE)
ZEVO_LIBZIP_FORWARD(zip_source_t*, zip_source_file, (zip_t * za, const char* name, zip_uint64_t start, zip_int64_t len),
                    (za, name, start, len), ZEVO_LIBZIP_NO_ARCHIVE)
ZEVO_LIBZIP_FORWARD(zip_int64_t, zip_source_seek_compute_offset,
                    (zip_uint64_t offset, zip_uint64_t length, void* data, zip_uint64_t data_length,
                     zip_error_t* error),
                    (offset, length, data, data_length, error), ZEVO_LIBZIP_NO_RESULT)
ZEVO_LIBZIP_FORWARD(zip_source_t*, zip_source_zip,
                    (zip_t * za, zip_t* srcza, zip_uint64_t srcidx, zip_flags_t flags, zip_uint64_t start,
                     zip_int64_t len),
                    (za, srcza, srcidx, flags, start, len), ZEVO_LIBZIP_NO_ARCHIVE)
ZEVO_LIBZIP_FORWARD(int, zip_stat, (zip_t * za, const char* name, zip_flags_t flags, zip_stat_t* st),
                    (za, name, flags, st), ZEVO_LIBZIP_NO_RESULT)
ZEVO_LIBZIP_FORWARD(int, zip_stat_index, (zip_t * za, zip_uint64_t idx, zip_flags_t flags, zip_stat_t* st),
                    (za, idx, flags, st), ZEVO_LIBZIP_NO_RESULT)
