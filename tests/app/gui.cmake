# The window tests: Qt Test programs driving the real windows on the
# offscreen platform, with the message boxes and file dialogs answered by
# the test hooks. One program per test named here, label "gui".
find_package(Qt6 6.2 COMPONENTS Test REQUIRED)
set(zapaslon_gui_tests
  test_core_wiring
  test_dialogs
  test_instance
  test_main_window
  test_store_windows)
foreach(name IN LISTS zapaslon_gui_tests)
  add_executable(app_${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  set_target_properties(app_${name} PROPERTIES AUTOMOC ON)
  zapaslon_include_view(app_${name} PRIVATE tests)
  target_link_libraries(app_${name} PRIVATE zapaslon_gui Qt6::Test)
  target_compile_definitions(app_${name} PRIVATE
    ZAPASLON_GUI_EXE="$<TARGET_FILE:zapaslon>"
    ZAPASLON_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(app_${name} zapaslon)
  add_test(NAME app_${name} COMMAND app_${name})
  set_tests_properties(app_${name} PROPERTIES LABELS gui TIMEOUT 120)
endforeach()

# The installed layout: program, command line tool, ReadMe.txt beside the
# program, desktop entry and icons.
if(TARGET zapaslon-cli)
  add_test(NAME app_install_layout
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DPREFIX=${ZAPASLON_TEST_TMPDIR}/install-check
            -P ${CMAKE_CURRENT_LIST_DIR}/install_layout.cmake.in)
  set_tests_properties(app_install_layout PROPERTIES LABELS gui TIMEOUT 120)
endif()
