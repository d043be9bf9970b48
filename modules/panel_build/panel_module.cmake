# The build every panel module shares: TypeScript and Solid, type-checked by tsc and bundled by
# Vite (panel_build/vite.mjs) into one IIFE script and one stylesheet from the page's
# node_modules, its Vitest unit tests, its starter package, and the package test
# (panel_build/package_test.cpp) that checks what the build packed.

find_program(WORDMERE_NODE node REQUIRED)
set(WORDMERE_UI_NODE_MODULES ${PROJECT_SOURCE_DIR}/ui/node_modules CACHE INTERNAL "")
set(_panel_build_dir ${CMAKE_CURRENT_LIST_DIR})

# wordmere_panel_module(<name> TITLE <title> MODULE_ID <id> PERMISSIONS <right>...): called in
# modules/<name>. Builds `<name>_panel` into dist/<name>.js and dist/<name>.css, adds the
# unit tests `<name>.unit` and the package tests, all labelled <name>, and sets
# WORDMERE_<NAME>_DIST for the packing (wordmere_panel_package).
function(wordmere_panel_module name)
  cmake_parse_arguments(PM "" "TITLE;MODULE_ID" "PERMISSIONS" ${ARGN})
  string(TOUPPER ${name} upper)
  set(here ${CMAKE_CURRENT_SOURCE_DIR})
  set(dist ${CMAKE_CURRENT_BINARY_DIR}/dist)
  set(WORDMERE_${upper}_DIST ${dist} CACHE INTERNAL "")
  set(scratch WORDMERE_PANEL_BUILD=${CMAKE_CURRENT_BINARY_DIR})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${here}/src/* ${here}/tests/*.ts ${here}/tests/*.tsx)
  add_custom_command(
    OUTPUT ${dist}/${name}.js ${dist}/${name}.css
    COMMAND ${WORDMERE_NODE} ${WORDMERE_UI_NODE_MODULES}/typescript/bin/tsc -p ${here}/tsconfig.json
    COMMAND ${CMAKE_COMMAND} -E env ${scratch}
            ${WORDMERE_NODE} ${WORDMERE_UI_NODE_MODULES}/vite/bin/vite.js build
            --config ${here}/vite.config.mjs --logLevel warn
    WORKING_DIRECTORY ${here}
    DEPENDS ${sources} ${here}/vite.config.mjs ${here}/tsconfig.json ${here}/module.json.in
            ${_panel_build_dir}/vite.mjs ${PROJECT_SOURCE_DIR}/ui/package-lock.json
    COMMENT "Building the ${PM_TITLE} panel with Vite"
    VERBATIM)
  add_custom_target(${name}_panel DEPENDS ${dist}/${name}.js ${dist}/${name}.css)

  wordmere_panel_vitest(${name} ${name}.unit)

  # The package as the build packed it, checked as start-up and the asset server check it.
  string(REPLACE ";" "," permissions "${PM_PERMISSIONS}")
  add_executable(${name}_package_tests ${_panel_build_dir}/package_test.cpp)
  target_link_libraries(${name}_package_tests PRIVATE GTest::gtest_main wordmere::modules
    wordmere::module_host wordmere::base wordmere::contracts)
  target_compile_definitions(${name}_package_tests PRIVATE
    WORDMERE_PANEL_NAME="${name}"
    WORDMERE_PANEL_MODULE_ID="${PM_MODULE_ID}"
    WORDMERE_PANEL_PERMISSIONS="${permissions}"
    WORDMERE_PANEL_DIST="${dist}"
    WORDMERE_STARTER_DIR="${WORDMERE_STARTER_DIR}"
    WORDMERE_STARTER_SIGNED=$<IF:$<BOOL:${WORDMERE_STARTER_SIGNING_KEY}>,1,0>
    WORDMERE_TEST_TRUST_ROOT_KEY="${WORDMERE_TRUST_ROOT_KEY}"
    WORDMERE_TEST_TRUST_DOCUMENT="${WORDMERE_TRUST_DOCUMENT}"
    WORDMERE_TEST_TRUST_SIGNATURE="${WORDMERE_TRUST_SIGNATURE}")
  add_dependencies(${name}_package_tests starter_modules)
  gtest_discover_tests(${name}_package_tests
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name})
endfunction()

# wordmere_panel_vitest(<name> <test> [E2E] [FILES <file>...] [LABELS <label>...]
#                       [TIMEOUT <s>] [ENVIRONMENT <var=value>...] [LAUNCHER <command>...]):
# one Vitest run of the panel <name> as the ctest test <test>, labelled <name> and LABELS.
# E2E runs the browser tests under tests/e2e (FILES picks some of them); LAUNCHER goes before
# node (a virtual X server, say).
function(wordmere_panel_vitest name test)
  cmake_parse_arguments(PV "E2E" "TIMEOUT" "FILES;LABELS;ENVIRONMENT;LAUNCHER" ${ARGN})
  set(env WORDMERE_PANEL_BUILD=${CMAKE_CURRENT_BINARY_DIR} ${PV_ENVIRONMENT})
  if(PV_E2E)
    list(APPEND env WORDMERE_PANEL_E2E=1)
  endif()
  add_test(NAME ${test}
    COMMAND ${PV_LAUNCHER} ${WORDMERE_NODE} ${WORDMERE_UI_NODE_MODULES}/vitest/vitest.mjs run
            --config ${CMAKE_CURRENT_SOURCE_DIR}/vite.config.mjs ${PV_FILES}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set(labels ${name} ${PV_LABELS})
  set_tests_properties(${test} PROPERTIES LABELS "${labels}" ENVIRONMENT "${env}")
  if(PV_TIMEOUT)
    set_tests_properties(${test} PROPERTIES TIMEOUT ${PV_TIMEOUT})
  endif()
endfunction()

# wordmere_panel_package(<name>): packs the panel built in modules/<name> into the starter
# folder as <name>.wmmod (see wordmere_starter_package).
function(wordmere_panel_package name)
  string(TOUPPER ${name} upper)
  set(dist ${WORDMERE_${upper}_DIST})
  wordmere_starter_package(${name}.wmmod
    MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/${name}/module.json.in
    FILES ${dist}/${name}.js=payload/${name}.js
          ${dist}/${name}.css=payload/${name}.css
    DEPENDS ${name}_panel ${dist}/${name}.js ${dist}/${name}.css)
endfunction()
