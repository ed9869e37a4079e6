# zapaslon-cli add, apply and restore end to end on real trees, every store
# file judged by Info-ZIP unzip and 7-Zip.
add_test(NAME cli_store
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/store_cli.py $<TARGET_FILE:zapaslon-cli>)
set_tests_properties(cli_store PROPERTIES LABELS cli TIMEOUT 300 PASS_REGULAR_EXPRESSION "^ok"
                     REQUIRED_FILES ${CMAKE_CURRENT_LIST_DIR}/folders.py)
