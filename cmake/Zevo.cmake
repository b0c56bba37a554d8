# Shared build settings and helpers for zevo packages.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

add_library(zevo_warnings INTERFACE)
target_compile_options(zevo_warnings INTERFACE -Wall -Wextra -Wpedantic)
target_include_directories(zevo_warnings INTERFACE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(zevo_warnings INTERFACE ZEVO_VERSION="${PROJECT_VERSION}")
if(ZEVO_SANITIZE)
  # Line tables (-g1) give sanitizer reports their file and line, at half the object
  # size of full debug information (the whole test build stays near 2 GB on disk).
  target_compile_options(zevo_warnings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined -g1)
  target_link_options(zevo_warnings INTERFACE -fsanitize=address,undefined)
endif()
if(ZEVO_FUZZ)
  # Coverage-guided fuzzing with g++: every block calls __sanitizer_cov_trace_pc and every
  # comparison a trace-cmp hook; fuzz/gcc_coverage.cpp turns the block calls into the
  # counters libFuzzer reads (see fuzz/CMakeLists.txt). Sanitizer findings must stop
  # the run so that libFuzzer records the input.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "ZEVO_FUZZ builds with g++ (the coverage glue relies on its trace-pc instrumentation)")
  endif()
  # Line tables (-g1) are all a sanitizer report needs, and build much faster than -g.
  target_compile_options(zevo_warnings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined -fsanitize-coverage=trace-pc,trace-cmp -g1)
  target_link_options(zevo_warnings INTERFACE -fsanitize=address,undefined)
endif()

# Static archives for Release builds, cairo's headers; then the libraries every package sees.
include(StaticDeps)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)

# zevo_package(<name> SOURCES ... [DEPS ...])
# Declares the library of one package folder as target zevo_<name> (alias zevo::<name>),
# where <name> is the folder path under src/ with "/" replaced by "_".
function(zevo_package name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(zevo_${name} STATIC ${P_SOURCES})
  add_library(zevo::${name} ALIAS zevo_${name})
  target_link_libraries(zevo_${name} PUBLIC zevo_warnings ${P_DEPS} PRIVATE ${P_PRIVATE_DEPS})
endfunction()

# zevo_test(<name> SOURCES ... [DEPS ...] [TIMEOUT <seconds>] [PROCESSORS <n>] [FIXTURES <name>...])
# One GoogleTest executable; each test case becomes a CTest test. Long-running checks
# (corpus runs driving external validators) raise their time limit and tell ctest how
# many processors each case keeps busy. FIXTURES names CTest fixtures whose setup tests
# run first (such as the install of a validator into the build tree).
function(zevo_test name)
  cmake_parse_arguments(T "" "TIMEOUT;PROCESSORS" "SOURCES;DEPS;FIXTURES" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(NOT T_PROCESSORS)
    set(T_PROCESSORS 1)
  endif()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(test_${name} ${T_SOURCES})
  target_link_libraries(test_${name} PRIVATE zevo_warnings ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Test helpers are included by their path below tests/: "support/<name>.h" for those
  # shared across packages, "<package>/testing.h" for a package's own.
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(test_${name} PRIVATE
    ZEVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZEVO_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures"
    ZEVO_BINARY_DIR="${CMAKE_BINARY_DIR}"
    ZEVO_BINARY_PATH="$<TARGET_FILE:zevo>")
  set(fixtures "")
  if(T_FIXTURES)
    set(fixtures FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} PROCESSORS ${T_PROCESSORS} ${fixtures})
endfunction()

# zevo_embed(<target> <id> BASE <dir> FILES <file>...)
# Embeds files into <target> as read-only data. The program reaches them through
#   namespace zevo::embed { std::span<const EmbeddedFile> <id>(); }
# (declare it where it is used; see common/embed.h). Each file is named by its path
# relative to BASE and followed by a NUL byte that is not part of its data.
function(zevo_embed target id)
  cmake_parse_arguments(E "" "BASE" "FILES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${id}.cpp)
  set(asm "")
  set(decl "")
  set(table "")
  set(i 0)
  foreach(f IN LISTS E_FILES)
    get_filename_component(abs ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH name ${E_BASE} ${abs})
    set(sym zevo_embed_${id}_${i})
    string(APPEND asm "    \".global ${sym}\\n${sym}:\\n.incbin \\\"${abs}\\\"\\n${sym}_end:\\n.byte 0\\n\"\n")
    string(APPEND decl "extern \"C\" const char ${sym}[];\nextern \"C\" const char ${sym}_end[];\n")
    string(APPEND table "    {\"${name}\", std::string_view(${sym}, static_cast<std::size_t>(${sym}_end - ${sym}))},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  file(CONFIGURE OUTPUT ${out} CONTENT "// Generated by zevo_embed; do not edit.
#include \"common/embed.h\"

__asm__(\".section .rodata\\n.balign 16\\n\"
${asm}    \".previous\\n\");

${decl}
namespace zevo::embed {
namespace {
const EmbeddedFile files[] = {
${table}};
}  // namespace
std::span<const EmbeddedFile> ${id}() { return files; }
}  // namespace zevo::embed
" @ONLY)
  target_sources(${target} PRIVATE ${out})
  set(deps "")
  foreach(f IN LISTS E_FILES)
    get_filename_component(abs ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND deps ${abs})
  endforeach()
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${deps}")
endfunction()
