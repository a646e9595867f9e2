# Shared build settings and the helpers every library and test binary uses.

set(VARNHELM_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wimplicit-fallthrough)

add_library(varnhelm_options INTERFACE)
target_compile_options(varnhelm_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:${VARNHELM_WARNINGS}>
  $<$<BOOL:${VARNHELM_WERROR}>:-Werror>)
target_compile_definitions(varnhelm_options INTERFACE _FILE_OFFSET_BITS=64)

# A libFuzzer build always has both sanitizers.
set(_san "")
if(VARNHELM_ASAN OR VARNHELM_LIBFUZZER)
  list(APPEND _san address)
endif()
if(VARNHELM_UBSAN OR VARNHELM_LIBFUZZER)
  list(APPEND _san undefined)
endif()
if(_san)
  list(JOIN _san "," _san_list)
  target_compile_options(varnhelm_options INTERFACE -fsanitize=${_san_list} -fno-omit-frame-pointer
    -fno-sanitize-recover=all)
  target_link_options(varnhelm_options INTERFACE -fsanitize=${_san_list})
endif()

# For libFuzzer every object is built with its coverage marks; the fuzz
# targets then take their main from libFuzzer, not the driver that ordinary
# builds link.
if(VARNHELM_LIBFUZZER)
  target_compile_options(varnhelm_options INTERFACE -fsanitize=fuzzer-no-link)
  # clang 16 implements what the standard library's std::expected needs but
  # reports the concepts of C++20's first release, and the library hides the
  # header from that.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    target_compile_options(varnhelm_options INTERFACE -Wno-macro-redefined -D__cpp_concepts=202002L)
  endif()
endif()

# The one version of the program and its bridge, from project() above:
# both show it and tell it to each other, so both read this generated header.
configure_file(${CMAKE_CURRENT_LIST_DIR}/varnhelm_version.hpp.in
               ${PROJECT_BINARY_DIR}/generated/varnhelm_version.hpp @ONLY)
add_library(varnhelm_version INTERFACE)
target_include_directories(varnhelm_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

# lld links the large binaries in a fraction of GNU ld's time, and with an
# index for the debugger it leaves out the name tables split debug info
# brings (most of an executable's size with GNU ld). A machine without it
# keeps the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VARNHELM_HAVE_LLD)
if(VARNHELM_HAVE_LLD)
  add_link_options(-fuse-ld=lld -Wl,--gdb-index)
endif()

# Asio picks aligned_alloc/free or operator new/delete for its recycled
# allocations by whether a standard header came before its own, so two files
# could free each other's memory the wrong way. Every target that includes
# Asio links this, which settles the choice for all of them.
add_library(varnhelm_asio INTERFACE)
target_compile_definitions(varnhelm_asio INTERFACE ASIO_HAS_STD_ALIGNED_ALLOC=1)
# Asio 1.22 turns co_await on under clang only with the old coroutine TS
# flag, though clang's C++20 coroutines and the standard <coroutine>, which
# it then uses, serve it as well.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(varnhelm_asio INTERFACE ASIO_HAS_CO_AWAIT=1)
endif()

# orv_library(<name> [DEPS <targets>...] [TEST_FOLDERS <dirs>...]
#             [SKIP_FOLDERS <dirs>...]): a static library from src/ and its
# sub-folders but the skipped ones, with its public headers in include/.
# Tests in tests/*.cpp and in the named sub-folders of tests/ become
# <name>-tests; other sub-folders of tests/ hold binaries of their own.
function(orv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_FOLDERS;SKIP_FOLDERS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  # Folders of src/ that build a target of their own.
  foreach(_folder IN LISTS ARG_SKIP_FOLDERS)
    list(FILTER _sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/src/${_folder}/")
  endforeach()
  if(NOT _sources)
    message(STATUS "${name}: no sources yet")
    return()
  endif()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                      PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE varnhelm_options ${ARG_PRIVATE_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)

  set(_test_globs ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  foreach(_folder IN LISTS ARG_TEST_FOLDERS)
    list(APPEND _test_globs ${CMAKE_CURRENT_SOURCE_DIR}/tests/${_folder}/*.cpp)
  endforeach()
  file(GLOB _tests CONFIGURE_DEPENDS ${_test_globs})
  if(_tests)
    orv_test(${name}-tests SOURCES ${_tests} DEPS ${name} ${ARG_TEST_DEPS})
    target_include_directories(${name}-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()

  file(GLOB _fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(_fuzzer IN LISTS _fuzzers)
    orv_fuzz(${_fuzzer} LIBRARY ${name})
  endforeach()
endfunction()

# orv_fuzz(<source> LIBRARY <lib>): the fuzz target in <source> (it defines
# LLVMFuzzerTestOneInput) as <lib>-fuzz-<stem>, which CTest runs over its
# corpus folder fuzz/corpus/<stem> and 20,000 repeatable mutations of it.
# fuzz-targets/<target> in the build folder names the binary (first line)
# and the corpus folder (second) for scripts/fuzz.
function(orv_fuzz source)
  cmake_parse_arguments(ARG "" "LIBRARY" "" ${ARGN})
  get_filename_component(_stem ${source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" _stem ${_stem})
  set(_target ${ARG_LIBRARY}-fuzz-${_stem})
  add_executable(${_target} ${source})
  target_include_directories(${_target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  if(VARNHELM_LIBFUZZER)
    target_link_libraries(${_target} PRIVATE ${ARG_LIBRARY} varnhelm_options)
    target_link_options(${_target} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${_target} PRIVATE ${ARG_LIBRARY} varnhelm-fuzz-driver varnhelm_options)
  endif()
  set(_corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${_stem})
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz-targets/${_target} CONTENT "$<TARGET_FILE:${_target}>\n${_corpus}\n")
  add_test(NAME fuzz.${ARG_LIBRARY}.${_stem} COMMAND ${_target} -runs=20000 -seed=1 ${_corpus})
  set_tests_properties(fuzz.${ARG_LIBRARY}.${_stem} PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()

# orv_test(<name> SOURCES <files>... [DEPS <targets>...]): a GoogleTest binary
# whose cases are registered one by one with CTest; it links the shared test
# support (tests/support).
function(orv_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} varnhelm-test-support varnhelm_options GTest::gmock
                        GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VARNHELM_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VARNHELM_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Listing the cases runs the binary when ctest starts: on a busy machine
  # that may take far longer than the default five seconds.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120)
endfunction()
