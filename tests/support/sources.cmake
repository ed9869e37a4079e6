# Every source file is named in a list (sources_listed.cmake).
add_test(NAME sources_are_listed
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/sources_listed.cmake)
add_test(NAME sources_check_finds_unlisted
  COMMAND ${CMAKE_COMMAND} -DSELFTEST=ON -DWORK=${CMAKE_CURRENT_BINARY_DIR}/sources-selftest
          -P ${CMAKE_CURRENT_LIST_DIR}/sources_listed.cmake)
set_tests_properties(sources_are_listed sources_check_finds_unlisted PROPERTIES LABELS unit)
