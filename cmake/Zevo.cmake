# Shared build settings and helpers for zevo packages.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)

add_library(zevo_warnings INTERFACE)
target_compile_options(zevo_warnings INTERFACE -Wall -Wextra -Wpedantic)
target_include_directories(zevo_warnings INTERFACE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(zevo_warnings INTERFACE ZEVO_VERSION="${PROJECT_VERSION}")
if(ZEVO_SANITIZE)
  target_compile_options(zevo_warnings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(zevo_warnings INTERFACE -fsanitize=address,undefined)
endif()
if(ZEVO_FUZZ)
  target_compile_options(zevo_warnings INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(zevo_warnings INTERFACE -fsanitize=address,undefined)
endif()

# zevo_package(<name> SOURCES ... [DEPS ...])
# Declares the library of one package folder as target zevo_<name> (alias zevo::<name>),
# where <name> is the folder path under src/ with "/" replaced by "_".
function(zevo_package name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(zevo_${name} STATIC ${P_SOURCES})
  add_library(zevo::${name} ALIAS zevo_${name})
  target_link_libraries(zevo_${name} PUBLIC zevo_warnings ${P_DEPS} PRIVATE ${P_PRIVATE_DEPS})
endfunction()

# zevo_test(<name> SOURCES ... [DEPS ...])
# One GoogleTest executable; each test case becomes a CTest test.
function(zevo_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(test_${name} ${T_SOURCES})
  target_link_libraries(test_${name} PRIVATE zevo_warnings ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    ZEVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZEVO_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures"
    ZEVO_BINARY_PATH="$<TARGET_FILE:zevo>")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
