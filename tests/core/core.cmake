# The core's tests link the engine library, from which the linker may take
# the component unit (for a shared std::string instantiation); until
# engine/detect.cpp is in the tree that unit's call of type detection needs
# the engine tests' stand-in.
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/engine/detect.cpp)
  foreach(_core_test core_test_settings core_test_store core_test_check)
    if(TARGET ${_core_test})
      target_sources(${_core_test} PRIVATE ${PROJECT_SOURCE_DIR}/tests/engine/base_support/detect_stub.cpp)
    endif()
  endforeach()
endif()
