# Collects the sources of the given folders (relative to the current source
# directory). New files are picked up on the next build without editing the
# build files.
function(valdoran_collect_sources out)
  set(_all)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS
      ${dir}/*.cpp ${dir}/*.cu ${dir}/*.h ${dir}/*.cuh)
    list(APPEND _all ${_found})
  endforeach()
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

# The test sources a build compiles. The ThreadSanitizer build runs only the
# tests of concurrent code (named "...Concurrency"), so it compiles only the
# sources that hold such tests, and those that hold no tests at all (support
# code they may need).
function(valdoran_filter_test_sources out)
  set(_kept)
  foreach(source IN LISTS ARGN)
    if(NOT "thread" IN_LIST VALDORAN_SANITIZE)
      list(APPEND _kept ${source})
      continue()
    endif()
    file(STRINGS ${source} _concurrent REGEX "Concurrency" LIMIT_COUNT 1)
    file(STRINGS ${source} _tests REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(" LIMIT_COUNT 1)
    if(_concurrent OR NOT _tests)
      list(APPEND _kept ${source})
    endif()
  endforeach()
  set(${out} ${_kept} PARENT_SCOPE)
endfunction()

# One GoogleTest executable per test folder; every test becomes a CTest case.
# Tests keep their settings inside the build tree, never in the user's home.
function(valdoran_add_test_folder name dir)
  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${dir}/*.cpp)
  valdoran_filter_test_sources(_tests ${_tests})
  if(NOT _tests)
    return()
  endif()
  add_executable(${name} ${_tests})
  target_link_libraries(${name} PRIVATE ${ARGN} ValdoranTestSupport GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen;VALDORAN_PLUGIN_DIR=${CMAKE_LIBRARY_OUTPUT_DIRECTORY};VALDORAN_SETTINGS_DIR=${CMAKE_BINARY_DIR}/test-settings")
endfunction()

# The key that enciphers embedded resources. It obfuscates the resources in
# the library file; it protects no secret, since the key ships in the same
# library. Override it per build with -DVALDORAN_RESOURCE_KEY=<64 hex digits>.
set(VALDORAN_RESOURCE_KEY "5a17c3e08b2d4f6691e3b07c2a5d8e14f03b6c97d1428e5ab7c6093f1e2d4a58"
  CACHE STRING "Key (64 hex digits) that enciphers the plugins' embedded resources")

# Enciphers the given resources (NAME=PATH pairs, paths relative to the
# current source directory) into a generated source added to `target`, in the
# C++ namespace `ns`. With COMPRESS each resource is zstd-compressed first.
function(valdoran_embed_resources target ns)
  cmake_parse_arguments(PARSE_ARGV 2 _embed "COMPRESS" "" "")
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  set(_args)
  set(_deps)
  set(_options)
  if(_embed_COMPRESS)
    set(_options --zstd)
  endif()
  foreach(pair IN LISTS _embed_UNPARSED_ARGUMENTS)
    string(FIND "${pair}" "=" _eq)
    string(SUBSTRING "${pair}" 0 ${_eq} _name)
    math(EXPR _start "${_eq} + 1")
    string(SUBSTRING "${pair}" ${_start} -1 _path)
    list(APPEND _args "${_name}=${CMAKE_CURRENT_SOURCE_DIR}/${_path}")
    list(APPEND _deps ${CMAKE_CURRENT_SOURCE_DIR}/${_path})
  endforeach()
  add_custom_command(OUTPUT ${_out}
    COMMAND valdoran_embed_resources ${_options} ${_out} ${ns} ${VALDORAN_RESOURCE_KEY} ${_args}
    DEPENDS valdoran_embed_resources ${_deps}
    COMMENT "Enciphering resources of ${target}")
  target_sources(${target} PRIVATE ${_out})
endfunction()
