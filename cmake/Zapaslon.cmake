# Shared helpers of the build.

# zapaslon_glob(VAR DIR PATTERN...) collects the files of DIR that match the
# patterns, re-globbing when files are added or removed.
function(zapaslon_glob var dir)
  set(result)
  foreach(pattern IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${dir}/${pattern}")
    list(APPEND result ${found})
  endforeach()
  list(SORT result)
  set(${var} ${result} PARENT_SCOPE)
endfunction()

# zapaslon_include_fragments(DIR) includes every DIR/*.cmake in name order.
macro(zapaslon_include_fragments dir)
  file(GLOB _zapaslon_fragments CONFIGURE_DEPENDS "${dir}/*.cmake")
  list(SORT _zapaslon_fragments)
  foreach(_fragment IN LISTS _zapaslon_fragments)
    include(${_fragment})
  endforeach()
endmacro()

# zapaslon_gtest(NAME SOURCE LIBS... [LABEL label]) builds one GoogleTest
# program and registers its tests with CTest. Tests run with the fixtures
# folder and a private working folder in their environment.
function(zapaslon_gtest name source)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "LIBS" ${ARGN})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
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
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# zapaslon_layer(NAME SOURCES...) makes the static library of one layer; a
# layer without sources yet is an interface library, so the tree builds at
# every step.
function(zapaslon_layer name)
  if(ARGN)
    add_library(${name} STATIC ${ARGN})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
  endif()
endfunction()
