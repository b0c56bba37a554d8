// HarfBuzz opened on first use instead of at program start (compiled in place of the
// shared library by builds that link their dependencies statically; see
// cmake/StaticDeps.cmake).
//
// Only PDF output parses or shapes fonts. Linking libharfbuzz would make the dynamic
// loader map and relocate it, and what it pulls in (FreeType, GLib, Graphite, libpng,
// ...), before main() on every run. Here each HarfBuzz function zevo calls is defined
// with its own signature and forwards to the real one, resolved from the shared library
// the first time any of them is called (once per process, thread-safe).
//
// When the library cannot be loaded, harfbuzzLoadError() says why and no font is ever
// opened (parsedFont::Parse fails with that reason); the other functions then give
// empty results.
#include <dlfcn.h>
#include <hb-ot.h>
#include <hb.h>

#include <string>

#include "convert/pdf/fonts/harfbuzz_load.h"

namespace {

// The library's name; a build may name another (the tests name a missing one).
#ifndef ZEVO_HARFBUZZ_LIBRARY
#define ZEVO_HARFBUZZ_LIBRARY "libharfbuzz.so.0"
#endif
constexpr const char* kHarfBuzzLibrary = ZEVO_HARFBUZZ_LIBRARY;

// X-list of every forwarded function.
#define ZEVO_HB_FUNCTIONS(X)                                                                                    \
    X(hb_blob_create) X(hb_blob_destroy) X(hb_face_create) X(hb_face_destroy) X(hb_face_get_empty)             \
    X(hb_face_get_upem) X(hb_font_create) X(hb_font_destroy) X(hb_font_get_empty) X(hb_font_get_face)          \
    X(hb_font_set_scale) X(hb_font_make_immutable) X(hb_font_get_nominal_glyph) X(hb_font_get_glyph_h_advance) \
    X(hb_font_get_glyph_extents) X(hb_ot_name_get_utf8) X(hb_buffer_create) X(hb_buffer_destroy)               \
    X(hb_buffer_clear_contents) X(hb_buffer_add_codepoints) X(hb_buffer_set_direction)                         \
    X(hb_buffer_allocation_successful) X(hb_buffer_get_glyph_infos) X(hb_buffer_get_glyph_positions) X(hb_shape)     \
    X(hb_set_create) X(hb_set_destroy) X(hb_set_has) X(hb_ot_layout_get_glyph_class)                            \
    X(hb_ot_layout_table_get_lookup_count) X(hb_ot_layout_lookup_collect_glyphs)

struct HarfBuzzApi {
#define ZEVO_HB_SLOT(name) decltype(&::name) name = nullptr;
    ZEVO_HB_FUNCTIONS(ZEVO_HB_SLOT)
#undef ZEVO_HB_SLOT
};

struct Loaded {
    HarfBuzzApi api;
    bool ok = false;
    std::string error;  // why the library is unavailable, when !ok
};

const Loaded& Lib() {
    static const Loaded loaded = [] {
        Loaded l;
        const std::string prefix = std::string("unable to load ") + kHarfBuzzLibrary + " to read fonts: ";
        void* lib = dlopen(kHarfBuzzLibrary, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* why = dlerror();
            l.error = prefix + (why != nullptr ? why : "unknown error");
            return l;
        }
#define ZEVO_HB_RESOLVE(name)                                              \
    l.api.name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name));  \
    if (l.api.name == nullptr) {                                           \
        l.error = prefix + "function " #name " is missing";                \
        return l;                                                          \
    }
        ZEVO_HB_FUNCTIONS(ZEVO_HB_RESOLVE)
#undef ZEVO_HB_RESOLVE
        // The library stays loaded for the life of the process.
        l.ok = true;
        return l;
    }();
    return loaded;
}

const HarfBuzzApi* Api() {
    const Loaded& l = Lib();
    return l.ok ? &l.api : nullptr;
}

}  // namespace

namespace zevo::convert::pdf::fonts {

std::string harfbuzzLoadError() { return Lib().error; }

}  // namespace zevo::convert::pdf::fonts

// ZEVO_HB_FORWARD(ret, name, (params), (args), fallback...): defines name to call the
// library's function, or to run the fallback statements when the library is missing.
#define ZEVO_HB_FORWARD(ret, name, params, args, ...)              \
    extern "C" ret name params {                                    \
        if (const HarfBuzzApi* api = Api()) return api->name args;  \
        __VA_ARGS__;                                                \
    }

ZEVO_HB_FORWARD(hb_blob_t*, hb_blob_create,
                (const char* data, unsigned int length, hb_memory_mode_t mode, void* user_data,
                 hb_destroy_func_t destroy),
                (data, length, mode, user_data, destroy), return nullptr)
ZEVO_HB_FORWARD(void, hb_blob_destroy, (hb_blob_t * blob), (blob), (void)blob)
ZEVO_HB_FORWARD(hb_face_t*, hb_face_create, (hb_blob_t * blob, unsigned int index), (blob, index), return nullptr)
ZEVO_HB_FORWARD(void, hb_face_destroy, (hb_face_t * face), (face), (void)face)
ZEVO_HB_FORWARD(hb_face_t*, hb_face_get_empty, (), (), return nullptr)
ZEVO_HB_FORWARD(unsigned int, hb_face_get_upem, (const hb_face_t* face), (face), return 0)
ZEVO_HB_FORWARD(hb_font_t*, hb_font_create, (hb_face_t * face), (face), return nullptr)
ZEVO_HB_FORWARD(void, hb_font_destroy, (hb_font_t * font), (font), (void)font)
ZEVO_HB_FORWARD(hb_font_t*, hb_font_get_empty, (), (), return nullptr)
ZEVO_HB_FORWARD(hb_face_t*, hb_font_get_face, (hb_font_t * font), (font), return nullptr)
ZEVO_HB_FORWARD(void, hb_font_set_scale, (hb_font_t * font, int x_scale, int y_scale), (font, x_scale, y_scale),
                (void)font)
ZEVO_HB_FORWARD(void, hb_font_make_immutable, (hb_font_t * font), (font), (void)font)
ZEVO_HB_FORWARD(hb_bool_t, hb_font_get_nominal_glyph, (hb_font_t * font, hb_codepoint_t unicode, hb_codepoint_t* glyph),
                (font, unicode, glyph), return false)
ZEVO_HB_FORWARD(hb_position_t, hb_font_get_glyph_h_advance, (hb_font_t * font, hb_codepoint_t glyph), (font, glyph),
                return 0)
ZEVO_HB_FORWARD(hb_bool_t, hb_font_get_glyph_extents,
                (hb_font_t * font, hb_codepoint_t glyph, hb_glyph_extents_t* extents), (font, glyph, extents),
                return false)
ZEVO_HB_FORWARD(unsigned int, hb_ot_name_get_utf8,
                (hb_face_t * face, hb_ot_name_id_t name_id, hb_language_t language, unsigned int* text_size,
                 char* text),
                (face, name_id, language, text_size, text), if (text_size != nullptr) *text_size = 0;
                return 0)
ZEVO_HB_FORWARD(hb_buffer_t*, hb_buffer_create, (), (), return nullptr)
ZEVO_HB_FORWARD(void, hb_buffer_destroy, (hb_buffer_t * buffer), (buffer), (void)buffer)
ZEVO_HB_FORWARD(void, hb_buffer_clear_contents, (hb_buffer_t * buffer), (buffer), (void)buffer)
ZEVO_HB_FORWARD(void, hb_buffer_add_codepoints,
                (hb_buffer_t * buffer, const hb_codepoint_t* text, int text_length, unsigned int item_offset,
                 int item_length),
                (buffer, text, text_length, item_offset, item_length), (void)buffer)
ZEVO_HB_FORWARD(void, hb_buffer_set_direction, (hb_buffer_t * buffer, hb_direction_t direction), (buffer, direction),
                (void)buffer)
ZEVO_HB_FORWARD(hb_bool_t, hb_buffer_allocation_successful, (hb_buffer_t * buffer), (buffer), return false)
ZEVO_HB_FORWARD(hb_glyph_info_t*, hb_buffer_get_glyph_infos, (hb_buffer_t * buffer, unsigned int* length),
                (buffer, length), if (length != nullptr) *length = 0;
                return nullptr)
ZEVO_HB_FORWARD(hb_glyph_position_t*, hb_buffer_get_glyph_positions, (hb_buffer_t * buffer, unsigned int* length),
                (buffer, length), if (length != nullptr) *length = 0;
                return nullptr)
ZEVO_HB_FORWARD(void, hb_shape,
                (hb_font_t * font, hb_buffer_t* buffer, const hb_feature_t* features, unsigned int num_features),
                (font, buffer, features, num_features), (void)font)
ZEVO_HB_FORWARD(hb_set_t*, hb_set_create, (), (), return nullptr)
ZEVO_HB_FORWARD(void, hb_set_destroy, (hb_set_t * set), (set), (void)set)
ZEVO_HB_FORWARD(hb_bool_t, hb_set_has, (const hb_set_t* set, hb_codepoint_t codepoint), (set, codepoint),
                return false)
ZEVO_HB_FORWARD(hb_ot_layout_glyph_class_t, hb_ot_layout_get_glyph_class, (hb_face_t * face, hb_codepoint_t glyph),
                (face, glyph), return HB_OT_LAYOUT_GLYPH_CLASS_UNCLASSIFIED)
ZEVO_HB_FORWARD(unsigned int, hb_ot_layout_table_get_lookup_count, (hb_face_t * face, hb_tag_t table_tag),
                (face, table_tag), return 0)
ZEVO_HB_FORWARD(void, hb_ot_layout_lookup_collect_glyphs,
                (hb_face_t * face, hb_tag_t table_tag, unsigned int lookup_index, hb_set_t* glyphs_before,
                 hb_set_t* glyphs_input, hb_set_t* glyphs_after, hb_set_t* glyphs_output),
                (face, table_tag, lookup_index, glyphs_before, glyphs_input, glyphs_after, glyphs_output), (void)face)
