# The suite's private temporary folder (ZAPASLON_TEST_TMPDIR): every test
# runs with TMPDIR there, and the plain CTest tests (the windows among them)
# with their own XDG_RUNTIME_DIR (ZAPASLON_TEST_RUNTIME_DIR). tmpdir_setup empties it before the first test;
# tmpdir_left_empty runs after the last one and fails, naming them, when
# files or folders are left in it. tmpdir_check_fails_on_leftovers shows that
# this check can fail.
add_test(NAME tmpdir_setup
  COMMAND ${CMAKE_COMMAND} -DMODE=setup -DDIR=${ZAPASLON_TEST_TMPDIR} -DRUNTIME=${ZAPASLON_TEST_RUNTIME_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/tmpdir_check.cmake)
add_test(NAME tmpdir_left_empty
  COMMAND ${CMAKE_COMMAND} -DMODE=check -DDIR=${ZAPASLON_TEST_TMPDIR} -DRUNTIME=${ZAPASLON_TEST_RUNTIME_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/tmpdir_check.cmake)
add_test(NAME tmpdir_check_fails_on_leftovers
  COMMAND ${CMAKE_COMMAND} -DMODE=selftest -DDIR=${CMAKE_CURRENT_BINARY_DIR}/tmpdir-selftest
          -P ${CMAKE_CURRENT_LIST_DIR}/tmpdir_check.cmake)
set_tests_properties(tmpdir_setup PROPERTIES FIXTURES_SETUP zapaslon_tmpdir LABELS unit)
set_tests_properties(tmpdir_left_empty PROPERTIES FIXTURES_CLEANUP zapaslon_tmpdir LABELS unit)
set_tests_properties(tmpdir_check_fails_on_leftovers PROPERTIES LABELS unit)

# Every other test of this folder gets the environment; the GoogleTest
# programs get it from zapaslon_gtest.
get_property(_zapaslon_tests DIRECTORY PROPERTY TESTS)
list(REMOVE_ITEM _zapaslon_tests tmpdir_setup tmpdir_left_empty tmpdir_check_fails_on_leftovers)
zapaslon_test_environment(${_zapaslon_tests})
