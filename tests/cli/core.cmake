# The backup core's command-line commands and the Qt settings backend.
zapaslon_gtest(core_qt_backend ${CMAKE_CURRENT_LIST_DIR}/../core/qt_backend.cpp LIBS zapaslon_qtbackend)
# Until engine/detect.cpp is in the tree, the engine's component unit that
# the linker may take needs the engine tests' stand-in for type detection.
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/engine/detect.cpp)
  target_sources(core_qt_backend PRIVATE ${PROJECT_SOURCE_DIR}/tests/engine/base_support/detect_stub.cpp)
endif()
add_test(NAME cli_core_commands
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/core_cli.py $<TARGET_FILE:zapaslon-cli>)
set_tests_properties(cli_core_commands PROPERTIES LABELS cli TIMEOUT 120)
