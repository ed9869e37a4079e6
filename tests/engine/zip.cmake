# The writer's tests. Until engine/detect.cpp is in the tree, assigning an
# archive path links the base's stand-in for type detection; the writer
# itself does not depend on what detection found.
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/engine/detect.cpp)
  foreach(_zip_test engine_test_zip engine_test_zip_ops)
    if(TARGET ${_zip_test})
      target_sources(${_zip_test} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/base_support/detect_stub.cpp)
    endif()
  endforeach()
endif()
