# The base's component tests assign archive paths, which runs type
# detection; until engine/detect.cpp is in the tree they link a stand-in.
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/engine/detect.cpp)
  foreach(_base_test engine_test_component engine_test_filespec engine_test_errors)
    if(TARGET ${_base_test})
      target_sources(${_base_test} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/base_support/detect_stub.cpp)
    endif()
  endforeach()
endif()
