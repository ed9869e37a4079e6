# The backup core's command-line commands and the Qt settings backend.
zapaslon_gtest(core_qt_backend ${CMAKE_CURRENT_LIST_DIR}/../core/qt_backend.cpp LIBS zapaslon_qtbackend)
add_test(NAME cli_core_commands
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/core_cli.py $<TARGET_FILE:zapaslon-cli>)
set_tests_properties(cli_core_commands PROPERTIES LABELS cli TIMEOUT 120)
