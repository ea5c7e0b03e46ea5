# Area libraries, tests and benchmarks.
#
# An area is one folder of tessera/ or src/. Its CMakeLists.txt calls
#   trovia_area(DEPS <other area targets or libraries...>)
# which builds every .cpp of the folder (not of subfolders) into the static
# library <ns>_<folder>, or an interface library when the folder is header-only.
# A folder without a CMakeLists.txt may group areas one level down:
# src/idx_store/tokenization is the area library trovia_idx_store_tokenization.
# Includes are spelled from the repository root: #include "tessera/core/error.h".
# With TROVIA_UNITY_BUILD the library's sources compile as one file (those with
# compile options of their own apart), so names private to one source file must
# differ from those of the folder's other files; under GCC every such library then
# reuses one precompiled header of the common standard headers (trovia_area_pch).
#
# Tests: every folder tests/<ns>/<area>/ becomes one executable test_<ns>_<area>
# linked with the library <ns>_<area> (when it exists), and GoogleTest; its tests carry the CTest label <ns>.<area>. A
# deps.cmake file in the test folder may list more libraries in TEST_DEPS,
# compile definitions in TEST_DEFINITIONS, targets to build first (helper
# programs the tests start) in TEST_BUILD_DEPS, and in CONCURRENCY_TESTS the
# GoogleTest patterns (Suite.Name, Suite.*) of the tests that run threads: those
# also carry the label "concurrency", which the ThreadSanitizer build runs, and
# their executable joins the target concurrency_tests.
# With TROVIA_UNITY_BUILD a test folder's sources compile as one file, so that
# the inline functions and templates they share are compiled once; the sources
# a deps.cmake lists in UNITY_APART (by file name) form a second file, for those
# whose helpers have the same names as the others'. Benchmark folders likewise.
# A grouped area's tests are in tests/<ns>/<group>/<area>/: test_<ns>_<group>_<area>,
# label <ns>.<group>.<area>.
# Benchmarks: bench/<ns>/<area>/*.cpp (or bench/<ns>/<group>/<area>/) likewise become bench_<ns>_<area>;
# a deps.cmake there may set BENCH_DEPS and BENCH_DEFINITIONS.

function(trovia_area)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(name ${TROVIA_AREA_NS}_${TROVIA_AREA_GROUP}${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    if(TROVIA_UNITY_BUILD)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
      # GCC's -Wsubobject-linkage is meant for headers: a type whose members use a file's
      # anonymous namespace, defined in an included file. The unity file includes each
      # source, so a class defined in a source beside its own helpers (the usual shape)
      # trips it; the same source compiled alone does not.
      target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
      if(TARGET trovia_area_pch)
        # -pthread (which only defines _REENTRANT) as the libraries built on GLib ask for
        # it: the shared precompiled header is only used where the flags match it.
        target_compile_options(${name} PRIVATE -pthread)
        target_precompile_headers(${name} REUSE_FROM trovia_area_pch)
        # At the end of the folder's CMakeLists.txt, after its own source properties.
        cmake_language(EVAL CODE "cmake_language(DEFER CALL trovia_area_pch_apart ${name})")
      endif()
    endif()
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS} fmt::fmt Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS} fmt::fmt Threads::Threads)
  endif()
endfunction()

# A source compiled with options of its own (an instruction set, say) cannot use the
# precompiled header built without them: it includes its headers itself.
function(trovia_area_pch_apart target)
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    get_source_file_property(options ${source} COMPILE_OPTIONS)
    if(options)
      set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

macro(trovia_add_areas ns root)
  set(TROVIA_${ns}_AREAS "")
  set(TROVIA_AREA_NS ${ns})
  file(GLOB children ${root}/*)
  foreach(child ${children})
    if(NOT IS_DIRECTORY ${child})
      continue()
    endif()
    get_filename_component(folder ${child} NAME)
    if(EXISTS ${child}/CMakeLists.txt)
      set(TROVIA_AREA_GROUP "")
      add_subdirectory(${child} ${CMAKE_BINARY_DIR}/areas/${ns}/${folder})
      list(APPEND TROVIA_${ns}_AREAS ${ns}_${folder})
    else()
      file(GLOB grandchildren ${child}/*)
      foreach(grandchild ${grandchildren})
        if(IS_DIRECTORY ${grandchild} AND EXISTS ${grandchild}/CMakeLists.txt)
          get_filename_component(module ${grandchild} NAME)
          set(TROVIA_AREA_GROUP ${folder}_)
          add_subdirectory(${grandchild} ${CMAKE_BINARY_DIR}/areas/${ns}/${folder}/${module})
          list(APPEND TROVIA_${ns}_AREAS ${ns}_${folder}_${module})
        endif()
      endforeach()
    endif()
  endforeach()
  set(TROVIA_AREA_GROUP "")
endmacro()

# With TROVIA_UNITY_BUILD, the sources of the test or benchmark executable `exe`
# compile as one file, apart from those named in `apart`, which form a second.
function(trovia_unity_sources exe sources apart)
  if(NOT TROVIA_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${exe} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  foreach(source ${sources})
    get_filename_component(file ${source} NAME)
    if(file IN_LIST apart)
      set_source_files_properties(${source} PROPERTIES UNITY_GROUP apart)
    else()
      set_source_files_properties(${source} PROPERTIES UNITY_GROUP all)
    endif()
  endforeach()
endfunction()

# Sets `out` to those of `sources` that define one of `tests` (Suite.Name, or Suite.* for a
# whole suite) and those that define no test at all (a folder's shared helpers): the
# ThreadSanitizer build runs only the tests labelled concurrency and compiles no other test
# file. A listed test that no source defines stops the configuration.
function(trovia_sources_of_tests out sources tests)
  set(kept "")
  set(found "")
  foreach(source ${sources})
    file(STRINGS ${source} lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
    if(NOT lines)
      list(APPEND kept ${source})
      continue()
    endif()
    set(keep OFF)
    foreach(test ${tests})
      string(REPLACE "." ";" parts ${test})
      list(GET parts 0 suite)
      list(GET parts 1 name)
      if(name STREQUAL "*")
        set(pattern "\\(${suite}, ")
      else()
        set(pattern "\\(${suite}, ${name}\\)")
      endif()
      if(lines MATCHES "${pattern}")
        set(keep ON)
        list(APPEND found ${test})
      endif()
    endforeach()
    if(keep)
      list(APPEND kept ${source})
    endif()
  endforeach()
  foreach(test ${tests})
    if(NOT test IN_LIST found)
      message(FATAL_ERROR "${test} is listed in CONCURRENCY_TESTS but no test source defines it")
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# One test executable for the area `area` (ns_area) from the sources of `dir`.
function(trovia_add_area_test ns area label dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(TEST_DEPS "")
  set(TEST_DEFINITIONS "")
  set(TEST_BUILD_DEPS "")
  set(CONCURRENCY_TESTS "")
  set(UNITY_APART "")
  if(EXISTS ${dir}/deps.cmake)
    include(${dir}/deps.cmake)
  endif()
  if(TROVIA_TSAN AND CONCURRENCY_TESTS)
    trovia_sources_of_tests(sources "${sources}" "${CONCURRENCY_TESTS}")
  endif()
  set(exe test_${ns}_${area})
  add_executable(${exe} ${sources})
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(TARGET ${ns}_${area})
    target_link_libraries(${exe} PRIVATE ${ns}_${area})
  endif()
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${exe} PRIVATE ${TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main fmt::fmt Threads::Threads)
  target_compile_definitions(${exe} PRIVATE TROVIA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ${TEST_DEFINITIONS})
  # -pthread everywhere, as some linked libraries ask for it: the shared
  # precompiled header is only used where the flags match it.
  target_compile_options(${exe} PRIVATE -pthread)
  target_precompile_headers(${exe} REUSE_FROM trovia_test_pch)
  trovia_unity_sources(${exe} "${sources}" "${UNITY_APART}")
  if(TROVIA_SANITIZE OR TROVIA_TSAN)
    # A sanitized test executable linked as PIE carries millions of relative relocations
    # (its instrumented globals and tables), which the loader applies at every start:
    # about half of a test's run before it runs anything, for each of the suite's
    # ~1 200 processes. Linked at a fixed address it has none. The program keeps PIE.
    target_link_options(${exe} PRIVATE -no-pie)
  endif()
  if(TEST_BUILD_DEPS)
    add_dependencies(${exe} ${TEST_BUILD_DEPS})
  endif()
  if(CONCURRENCY_TESTS)
    # Listing the tests of a sanitized executable can take seconds on a busy
    # machine, hence the generous discovery timeout below.
    # GoogleTest's discovery flattens a list of labels, so the second label is
    # added by a script that CTest includes after the discovered tests.
    list(JOIN CONCURRENCY_TESTS ":" threaded)
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_FILTER "${threaded}" TEST_LIST ${exe}_threaded
                         PROPERTIES LABELS ${label})
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_FILTER "-${threaded}" PROPERTIES LABELS ${label})
    set(labels ${CMAKE_CURRENT_BINARY_DIR}/${exe}_concurrency_labels.cmake)
    file(WRITE ${labels} "if(${exe}_threaded)\n"
                         "  set_tests_properties(\${${exe}_threaded} PROPERTIES LABELS \"${label};concurrency\")\n"
                         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels})
    add_dependencies(concurrency_tests ${exe})
  else()
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES LABELS ${label})
  endif()
endfunction()

# Calls `callback`(area label dir) for every folder of `root` holding .cpp files,
# and for those one level further down in a folder that holds none (a group).
function(trovia_for_each_area_folder ns root callback)
  file(GLOB children ${root}/*)
  foreach(child ${children})
    if(NOT IS_DIRECTORY ${child})
      continue()
    endif()
    get_filename_component(area ${child} NAME)
    file(GLOB sources CONFIGURE_DEPENDS ${child}/*.cpp)
    if(sources)
      cmake_language(CALL ${callback} ${ns} ${area} ${ns}.${area} ${child})
      continue()
    endif()
    file(GLOB grandchildren ${child}/*)
    foreach(grandchild ${grandchildren})
      file(GLOB sources CONFIGURE_DEPENDS ${grandchild}/*.cpp)
      if(IS_DIRECTORY ${grandchild} AND sources)
        get_filename_component(module ${grandchild} NAME)
        cmake_language(CALL ${callback} ${ns} ${area}_${module} ${ns}.${area}.${module} ${grandchild})
      endif()
    endforeach()
  endforeach()
endfunction()

function(trovia_add_tests ns root)
  include(GoogleTest)
  if(NOT TARGET concurrency_tests)
    add_custom_target(concurrency_tests)
  endif()
  trovia_for_each_area_folder(${ns} ${root} trovia_add_area_test)
endfunction()

# One benchmark executable for the area `area` from the sources of `dir`.
function(trovia_add_area_bench ns area label dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(BENCH_DEPS "")
  set(BENCH_DEFINITIONS "")
  set(UNITY_APART "")
  if(EXISTS ${dir}/deps.cmake)
    include(${dir}/deps.cmake)
  endif()
  set(exe bench_${ns}_${area})
  add_executable(${exe} ${sources})
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  if(TARGET ${ns}_${area})
    target_link_libraries(${exe} PRIVATE ${ns}_${area})
  endif()
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${exe} PRIVATE ${BENCH_DEPS} benchmark::benchmark benchmark::benchmark_main fmt::fmt Threads::Threads)
  target_compile_definitions(${exe} PRIVATE TROVIA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ${BENCH_DEFINITIONS})
  trovia_unity_sources(${exe} "${sources}" "${UNITY_APART}")
  set_property(GLOBAL APPEND PROPERTY TROVIA_BENCHES ${exe})
endfunction()

function(trovia_add_benches ns root)
  trovia_for_each_area_folder(${ns} ${root} trovia_add_area_bench)
endfunction()

# A module of the program (src/platform/program_module.h): the shared object <file>.so
# beside the program, and copied beside the tests, the benchmarks and the fuzz targets,
# from `SOURCES`, linked with `LIBS` alone. It uses nothing of the program, so that any executable of the
# build can load it, and declares the program's build.
function(trovia_program_module target)
  cmake_parse_arguments(M "" "FILE" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${M_SOURCES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${M_FILE} PREFIX "" SUFFIX ".so"
                                             LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${M_LIBS} fmt::fmt)
  target_compile_definitions(${target} PRIVATE TROVIA_PROGRAM_BUILD="${TROVIA_PROGRAM_BUILD}")
  foreach(folder tests bench fuzz)
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/${folder}
                       COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${CMAKE_BINARY_DIR}/${folder}/)
  endforeach()
endfunction()
