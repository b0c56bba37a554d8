# Link-time choices that decide how fast the program starts.
#
# A run of zevo is short (a small book converts in a few milliseconds), so the dynamic
# loader's work counts: every shared library is mapped, paged in and relocated before
# main(). ZEVO_STATIC_DEPS links the libraries that Debian ships as static archives into
# the executable instead, together with the C++ runtime. The packages keep naming the
# usual targets (ICU::uc, PNG::PNG, PkgConfig::RE2, ...); this file defines those
# targets first, over the archives, and the find modules then leave them alone.
#
# What stays dynamic: libc and libm. libzip ships no archive; it is not linked but
# opened on first use (src/archive/libzip_lazy.cpp stands in for it), so that the
# runs that never touch a ZIP archive do not load it and what it pulls in (bzip2,
# libcrypto, ...). cairo is never linked either: the SVG rasteriser loads it on first
# use (see src/utils/images/svg_raster.cpp), so only the include directories are
# needed here, in every build.
include_guard(GLOBAL)

if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT ZEVO_SANITIZE AND NOT ZEVO_FUZZ)
  set(zevo_static_default ON)
else()
  set(zevo_static_default OFF)
endif()
option(ZEVO_STATIC_DEPS "Link the static archives of ICU, the image codecs, RE2, libyaml, expat, libcrypto and the C++ runtime (default in Release builds)" ${zevo_static_default})

# cairo: headers only; the library is opened at run time by the SVG rasteriser.
if(NOT TARGET PkgConfig::CAIRO)
  pkg_check_modules(ZEVO_CAIRO_HEADERS REQUIRED cairo)
  add_library(PkgConfig::CAIRO INTERFACE IMPORTED GLOBAL)
  set_target_properties(PkgConfig::CAIRO PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ZEVO_CAIRO_HEADERS_INCLUDE_DIRS}"
    INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS}")
endif()

if(NOT ZEVO_STATIC_DEPS)
  return()
endif()

# zevo_static_archive(<var> <name>): the full path of lib<name>.a, or a configuration
# error naming the archive.
function(zevo_static_archive var name)
  find_library(ZEVO_STATIC_${name} NAMES lib${name}.a)
  if(NOT ZEVO_STATIC_${name})
    message(FATAL_ERROR "static archive lib${name}.a not found: run scripts/install-deps, "
                        "or configure with -DZEVO_STATIC_DEPS=OFF to link shared libraries")
  endif()
  set(${var} ${ZEVO_STATIC_${name}} PARENT_SCOPE)
endfunction()

# zevo_static_target(<target> [ARCHIVE <name>] [LIBS <item>...] [DEFINES <def>...])
# Defines the imported target <target> over the archive lib<name>.a, followed by the
# link items it needs (targets, so that the linker sees every archive before the
# archives it depends on), or an interface target when there is no archive.
function(zevo_static_target target)
  cmake_parse_arguments(S "" "ARCHIVE" "LIBS;DEFINES" ${ARGN})
  if(S_ARCHIVE)
    zevo_static_archive(path ${S_ARCHIVE})
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${path})
  else()
    add_library(${target} INTERFACE IMPORTED GLOBAL)
  endif()
  if(S_LIBS)
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${S_LIBS}")
  endif()
  if(S_DEFINES)
    set_target_properties(${target} PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${S_DEFINES}")
  endif()
endfunction()

find_package(Threads REQUIRED)
# zlib: the archive too, now that libzip is not loaded at start (libzip brings its own
# shared copy when it is opened).
zevo_static_target(ZLIB::ZLIB ARCHIVE z)
find_package(ZLIB REQUIRED)

# libzip: the packages keep naming PkgConfig::LIBZIP, which here gives libzip's headers
# and the stand-in that opens the shared library on first use.
pkg_check_modules(LIBZIP REQUIRED libzip)
add_library(zevo_libzip_lazy STATIC ${CMAKE_SOURCE_DIR}/src/archive/libzip_lazy.cpp)
target_include_directories(zevo_libzip_lazy PRIVATE ${LIBZIP_INCLUDE_DIRS})
target_link_libraries(zevo_libzip_lazy PRIVATE zevo_warnings ${CMAKE_DL_LIBS})
add_library(PkgConfig::LIBZIP INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::LIBZIP PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${LIBZIP_INCLUDE_DIRS}"
  INTERFACE_LINK_LIBRARIES zevo_libzip_lazy)

# {fmt} ships no archive: its header-only form.
zevo_static_target(fmt::fmt DEFINES FMT_HEADER_ONLY=1)
zevo_static_target(fmt::fmt-header-only DEFINES FMT_HEADER_ONLY=1)

zevo_static_target(ICU::data ARCHIVE icudata)
zevo_static_target(ICU::uc ARCHIVE icuuc LIBS ICU::data ${CMAKE_DL_LIBS} Threads::Threads m)
zevo_static_target(ICU::i18n ARCHIVE icui18n LIBS ICU::uc)

zevo_static_target(OpenSSL::Crypto ARCHIVE crypto LIBS ${CMAKE_DL_LIBS} Threads::Threads)
zevo_static_target(PkgConfig::RE2 ARCHIVE re2 LIBS Threads::Threads)
zevo_static_target(PkgConfig::LIBYAML ARCHIVE yaml)
zevo_static_target(EXPAT::EXPAT ARCHIVE expat)
zevo_static_target(JPEG::JPEG ARCHIVE jpeg)
zevo_static_target(PNG::PNG ARCHIVE png16 LIBS ZLIB::ZLIB m)
zevo_static_target(GIF::GIF ARCHIVE gif)
zevo_static_target(zevo_static_webp ARCHIVE webp LIBS Threads::Threads m)
zevo_static_target(PkgConfig::WEBP ARCHIVE webpdemux LIBS zevo_static_webp)
foreach(name IN ITEMS Lerc jbig zstd lzma deflate)
  zevo_static_target(zevo_static_${name} ARCHIVE ${name} LIBS Threads::Threads m)
endforeach()
zevo_static_target(PkgConfig::DEFLATE ARCHIVE deflate)
# liblzma is also the KFX envelope's page coder.
zevo_static_target(LibLZMA::LibLZMA LIBS zevo_static_lzma)
zevo_static_target(TIFF::TIFF ARCHIVE tiff
  LIBS zevo_static_webp zevo_static_Lerc zevo_static_jbig zevo_static_zstd zevo_static_lzma zevo_static_deflate
       JPEG::JPEG ZLIB::ZLIB Threads::Threads m)

# The C++ runtime and libgcc go into the executable too; with them the process maps
# libc and libm, and nothing else. The executable stays position-independent: the
# loader's relocations cost a fraction of a millisecond, not worth giving up address
# randomisation for.
target_link_options(zevo_warnings INTERFACE -static-libstdc++ -static-libgcc -Wl,-O1 -Wl,--as-needed)
