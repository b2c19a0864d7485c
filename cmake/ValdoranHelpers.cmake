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
  if(NOT "thread" IN_LIST VALDORAN_SANITIZE)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(_kept)
  set(_anyTest FALSE)
  foreach(source IN LISTS ARGN)
    file(STRINGS ${source} _concurrent REGEX "Concurrency" LIMIT_COUNT 1)
    file(STRINGS ${source} _tests REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(" LIMIT_COUNT 1)
    if(_concurrent OR NOT _tests)
      list(APPEND _kept ${source})
    endif()
    if(_concurrent AND _tests)
      set(_anyTest TRUE)
    endif()
  endforeach()
  # Sources without tests (support code, groups of cases that tests of other
  # sources call) are kept only for the tests kept beside them.
  if(NOT _anyTest)
    set(_kept)
  endif()
  set(${out} ${_kept} PARENT_SCOPE)
endfunction()

# With VALDORAN_UNITY_BUILD, compiles the C++ sources of `target` folder by
# folder, each folder's sources as one translation unit: the sources of one
# folder share their headers and most of the templates they instantiate (the
# expression engine's tests instantiate the same trees for every element
# type), which a build from scratch then parses and compiles once instead of
# once per file. A folder of more than VALDORAN_UNITY_GROUP_SIZE sources is
# split into as few units as keep each within it, neighbours by name
# together: one unit of a large folder would be the one compile that every
# parallel build waits for. Other sources (CUDA, generated code) stay on
# their own.
set(VALDORAN_UNITY_GROUP_SIZE 14 CACHE STRING "Most C++ sources of one folder compiled as one unit in a unity build")
function(valdoran_group_by_folder target)
  if(NOT VALDORAN_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  set(_cpp)
  foreach(source IN LISTS ARGN)
    if(source MATCHES "\\.cpp$")
      list(APPEND _cpp ${source})
    endif()
  endforeach()
  list(SORT _cpp)
  set(_folders)
  foreach(source IN LISTS _cpp)
    get_filename_component(_folder ${source} DIRECTORY)
    file(RELATIVE_PATH _group ${CMAKE_SOURCE_DIR} ${_folder})
    string(MAKE_C_IDENTIFIER "${_group}" _group)
    list(APPEND _folders ${_group})
    list(APPEND _sources_${_group} ${source})
  endforeach()
  list(REMOVE_DUPLICATES _folders)
  foreach(_group IN LISTS _folders)
    list(LENGTH _sources_${_group} _count)
    math(EXPR _units "(${_count} + ${VALDORAN_UNITY_GROUP_SIZE} - 1) / ${VALDORAN_UNITY_GROUP_SIZE}")
    set(_index 0)
    foreach(source IN LISTS _sources_${_group})
      math(EXPR _unit "${_index} * ${_units} / ${_count}")
      set(_name ${_group})
      if(_units GREATER 1)
        set(_name ${_group}_${_unit})
      endif()
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${_name})
      math(EXPR _index "${_index} + 1")
    endforeach()
  endforeach()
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
  valdoran_group_by_folder(${name} ${_tests})
  target_link_libraries(${name} PRIVATE ${ARGN} ValdoranTestSupport GTest::gtest GTest::gmock)
  # Each test is labelled with its executable, so that a run can keep to the
  # tests of the executables it built.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${name} ENVIRONMENT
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

# CPU instances of the kernels (and the expression engine's CPU loops) are
# built for several instruction sets and picked at run time
# (host/cuda/CpuIsa.h): the build's baseline everywhere, and on x86-64 also
# x86-64-v3 (AVX2, FMA) and x86-64-v4 (AVX-512), so that a build runs on any
# x86-64 machine and uses the widest vectors of the one it runs on.
# Sanitizer builds check the code once, for the baseline: the other variants
# are the same sources compiled for wider vector units, which the main build
# tests against the baseline.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12 AND NOT VALDORAN_SANITIZE)
  set(VALDORAN_CPU_ISA_VARIANTS ON)
  set(VALDORAN_CPU_ISAS baseline x86_64_v3 x86_64_v4)
else()
  set(VALDORAN_CPU_ISA_VARIANTS OFF)
  set(VALDORAN_CPU_ISAS baseline)
endif()
# All C++ code computes exactly the operations its source spells out: no
# contraction into fused multiply-adds (explicit fmaf stays fused), so that
# the CPU instances built for instruction sets with FMA agree with the
# baseline's and with the device (nvcc --fmad=false), and the expression
# engine's loops keep their values. Neither errno nor floating-point traps
# are observed anywhere in the program; without them the compiler may
# vectorise square roots and conditional arithmetic. None of the three
# changes a computed value.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-ffp-contract=off> $<$<COMPILE_LANGUAGE:CXX>:-fno-math-errno>
                    $<$<COMPILE_LANGUAGE:CXX>:-fno-trapping-math>)
# Tuning for cores with fast gathers lets loops that read at computed
# positions vectorise.
set(VALDORAN_CPU_FLAGS_baseline)
set(VALDORAN_CPU_FLAGS_x86_64_v3 -march=x86-64-v3 -mtune=skylake)
set(VALDORAN_CPU_FLAGS_x86_64_v4 -march=x86-64-v4 -mtune=icelake-server -mprefer-vector-width=512)

# Compiles the given sources once per instruction set into object libraries
# that `target` links, each with VALDORAN_CPU_ISA naming its instruction set
# (baseline, x86_64_v3 or x86_64_v4: the namespace that the sources put their
# instance into) and with the usage requirements of the libraries that follow
# LINK. The baseline objects come first on the link line, so that an inline
# function that several instances emit resolves to its baseline copy.
function(valdoran_add_cpu_instances target)
  cmake_parse_arguments(PARSE_ARGV 1 _cpu "" "" "SOURCES;LINK")
  foreach(isa IN LISTS VALDORAN_CPU_ISAS)
    set(_objects ${target}_cpu_${isa})
    add_library(${_objects} OBJECT ${_cpu_SOURCES})
    target_compile_definitions(${_objects} PRIVATE VALDORAN_CPU_ISA=${isa})
    target_compile_options(${_objects} PRIVATE ${VALDORAN_CPU_FLAGS_${isa}})
    # Sanitizer builds compile everything else at -O0; the kernels' bodies,
    # which run for every pixel of every image the tests beamform, take -O1,
    # the level the sanitizers are made for, so that those tests do not
    # spend minutes in unoptimised arithmetic.
    if(VALDORAN_SANITIZE)
      target_compile_options(${_objects} PRIVATE -O1)
    endif()
    target_link_libraries(${_objects} PRIVATE ${_cpu_LINK})
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${_objects}>)
  endforeach()
endfunction()
