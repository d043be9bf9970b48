# Helpers shared by every component: one library target per component folder and one GoogleTest
# executable labelled with the folder's name.
include(GoogleTest)

# The launcher of the tests that need an X server: each run gets a display of its own, numbered by
# the server itself, so parallel runs never meet (usage: ${WORDMERE_XVFB_DISPLAY} <w>x<h>x<depth> cmd...).
cmake_path(ABSOLUTE_PATH CMAKE_CURRENT_LIST_DIR NORMALIZE OUTPUT_VARIABLE _wordmere_cmake_dir)
cmake_path(GET _wordmere_cmake_dir PARENT_PATH _wordmere_source_dir)
set(WORDMERE_XVFB_DISPLAY "${_wordmere_source_dir}/scripts/xvfb-display")

# A component's folder, include folder, namespace, target (wordmere_<name>) and ctest label are one
# name, written in snake_case.
function(_wordmere_short_name folder out)
  if(NOT folder MATCHES "^[a-z][a-z0-9_]*$")
    message(FATAL_ERROR "component name '${folder}' is not snake_case")
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

# wordmere_component(<folder> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Creates wordmere_<short> with the alias wordmere::<short>.
function(wordmere_component folder)
  cmake_parse_arguments(WC "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  _wordmere_short_name(${folder} short)
  add_library(wordmere_${short} ${WC_SOURCES})
  add_library(wordmere::${short} ALIAS wordmere_${short})
  target_include_directories(wordmere_${short}
    PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(wordmere_${short} PUBLIC ${WC_PUBLIC_DEPS} PRIVATE ${WC_PRIVATE_DEPS})
  set_target_properties(wordmere_${short} PROPERTIES WORDMERE_FOLDER ${folder})
endfunction()

# The parts whose tests the thread checker's build (WORDMERE_TSAN, the tsan preset) runs: the
# ones that start threads of their own (the executor and channel, the loopback servers, the
# library service and its jobs, the worker runtime, the module host, the shell's dispatcher).
# That build compiles only their test programs (the target `tsan_tests`) and names their tests
# "tsan." followed by the usual name, which its test preset runs (a second label does not survive
# the discovery script of CMake's GoogleTest module, a prefix does).
set(WORDMERE_TSAN_PARTS base article library worker module_host shell
    CACHE STRING "The components whose tests run under ThreadSanitizer")

# wordmere_tests(<folder> SOURCES ... [DEPS ...] [LABELS ...])
# One test executable per component; every test case carries the folder's name as its label.
function(wordmere_tests folder)
  cmake_parse_arguments(WT "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  _wordmere_short_name(${folder} short)
  set(exe wordmere_${short}_tests)
  add_executable(${exe} ${WT_SOURCES})
  target_link_libraries(${exe} PRIVATE wordmere::${short} GTest::gmock GTest::gtest_main ${WT_DEPS})
  target_compile_definitions(${exe} PRIVATE
    WORDMERE_TEST_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures")
  set(tsan)
  if(WORDMERE_TSAN AND folder IN_LIST WORDMERE_TSAN_PARTS)
    if(NOT TARGET tsan_tests)
      add_custom_target(tsan_tests)
    endif()
    add_dependencies(tsan_tests ${exe})
    set(tsan TEST_PREFIX "tsan.")
  endif()
  # The label list goes through gtest_discover_tests' generated script, which would split it at
  # the semicolons and read the second label as a property name.
  set(labels ${folder} ${WT_LABELS})
  string(REPLACE ";" "\\;" labels "${labels}")
  gtest_discover_tests(${exe}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    ${tsan}
    PROPERTIES LABELS "${labels}")
endfunction()

# wordmere_bench(<name> SOURCES ... DEPS ...): a Google Benchmark executable, built only with
# WORDMERE_BENCH and run by `make bench`.
function(wordmere_bench name)
  cmake_parse_arguments(WB "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT WORDMERE_BENCH)
    return()
  endif()
  if(WORDMERE_SANITIZE)
    # Under the sanitizers a benchmark's timings mean nothing: the test build only compiles it,
    # so it cannot rot, and leaves out programs that would add a gigabyte and a half to the build.
    add_library(bench_${name} OBJECT ${WB_SOURCES})
  else()
    add_executable(bench_${name} ${WB_SOURCES})
    set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  endif()
  target_link_libraries(bench_${name} PRIVATE benchmark::benchmark ${WB_DEPS})
  set_property(GLOBAL APPEND PROPERTY WORDMERE_BENCHES bench_${name})
endfunction()

# wordmere_all_targets(<out> <folder>): the build-system targets of a folder and of every folder
# added below it.
function(wordmere_all_targets out folder)
  get_property(found DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subfolders)
    wordmere_all_targets(below ${sub})
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# wordmere_build_page(<folder> ENV <VAR=value>... COMMENT <text>): builds the page of ui/ with
# Vite into <folder> (its index.html is the output), with the given environment. Vite refuses a
# second build of one project while another runs, so every page build takes its turn in one pool.
set_property(GLOBAL APPEND PROPERTY JOB_POOLS wordmere_page_build=1)
function(wordmere_build_page dist)
  cmake_parse_arguments(WP "" "COMMENT" "ENV" ${ARGN})
  find_program(WORDMERE_NPM npm REQUIRED)
  set(ui ${PROJECT_SOURCE_DIR}/ui)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ui}/src/* ${ui}/public/*)
  # The settings file changes only when the environment does, and then the page is built again.
  string(REPLACE ";" "\n" settings "${WP_ENV}")
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/page-settings.txt CONTENT "${settings}\n")
  add_custom_command(
    OUTPUT ${dist}/index.html
    COMMAND ${CMAKE_COMMAND} -E env ${WP_ENV}
            ${WORDMERE_NPM} run --silent build -- --outDir ${dist} --emptyOutDir --logLevel warn
    WORKING_DIRECTORY ${ui}
    DEPENDS ${sources} ${ui}/index.html ${ui}/package.json ${ui}/package-lock.json
            ${ui}/vite.config.ts ${ui}/tsconfig.json ${CMAKE_CURRENT_BINARY_DIR}/page-settings.txt
    JOB_POOL wordmere_page_build
    COMMENT "${WP_COMMENT}"
    VERBATIM)
endfunction()
