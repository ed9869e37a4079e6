# Shared helpers of the build.

# zapaslon_include_view(TARGET SCOPE FOLDER...) lets TARGET see only the named
# folders of the source tree (for instance `platform engine` or
# `app/backend`). Every view is a folder of links in the build tree that
# mirrors those folders and nothing else; it is the target's only include
# root, so `#include "core/state.h"` fails to compile in a target whose view
# has no `core`. This is how the layers are kept: a layer's view holds the
# layers below it and itself.
function(zapaslon_include_view target scope)
  set(view ${PROJECT_BINARY_DIR}/include-views/${target})
  file(REMOVE_RECURSE ${view})
  foreach(folder IN LISTS ARGN)
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
      message(FATAL_ERROR "include view of ${target}: no folder ${folder} in the source tree")
    endif()
    get_filename_component(parent ${view}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${view})
endfunction()

# zapaslon_layer(NAME SEES folder... SOURCES file...) makes the static library
# of one layer. SEES names the folders its files (and everything that links
# it) may include from, its own folder among them.
function(zapaslon_layer name)
  cmake_parse_arguments(L "" "" "SEES;SOURCES" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  zapaslon_include_view(${name} PUBLIC ${L_SEES})
endfunction()

# The private temporary folder of the test suite. Every test runs with TMPDIR
# pointing there; a setup test empties it before the first test and a
# cleanup test fails when anything is left in it after the last one, so a
# test that leaves a file or folder behind is caught.
set(ZAPASLON_TEST_TMPDIR ${PROJECT_BINARY_DIR}/test-tmp)
# Qt makes a runtime folder in TMPDIR when XDG_RUNTIME_DIR is not set; the
# tests get one of their own, checked the same way.
set(ZAPASLON_TEST_RUNTIME_DIR ${PROJECT_BINARY_DIR}/test-runtime)

# zapaslon_test_environment(TEST...) gives plain CTest tests the suite's
# temporary and runtime folders, the offscreen Qt platform and the fixture
# that checks the folders are left empty.
function(zapaslon_test_environment)
  foreach(test IN LISTS ARGN)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
                 "TMPDIR=${ZAPASLON_TEST_TMPDIR}" "XDG_RUNTIME_DIR=${ZAPASLON_TEST_RUNTIME_DIR}"
                 "QT_QPA_PLATFORM=offscreen")
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED zapaslon_tmpdir)
  endforeach()
endfunction()

# zapaslon_gtest(NAME SOURCE [LIBS lib...] [SEES folder...] [LABEL label]
# [TIMEOUT seconds]) builds one GoogleTest program and registers its tests
# with CTest. SEES is the program's include view (default: only `tests`; the
# layers it links bring their own views). Tests run with the fixtures folder
# in their compile definitions and the suite's temporary folder in their
# environment.
function(zapaslon_gtest name source)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "LIBS;SEES" ${ARGN})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT T_SEES)
    set(T_SEES tests)
  endif()
  zapaslon_include_view(${name} PRIVATE ${T_SEES})
  target_compile_definitions(${name} PRIVATE
    ZAPASLON_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    ZAPASLON_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZAPASLON_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  # The list of tests is read when CTest starts, not at build time, so a
  # build that runs no tests (the clang check) never runs the programs. Each
  # property takes one value here: the discovery splits lists.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "TMPDIR=${ZAPASLON_TEST_TMPDIR}"
               ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:offscreen"
               FIXTURES_REQUIRED zapaslon_tmpdir)
endfunction()
