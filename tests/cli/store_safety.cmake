# zapaslon-cli on damaged lists and catalogues under a memory limit, and two
# processes on one store at once.
add_test(NAME cli_store_safety
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/store_safety_cli.py $<TARGET_FILE:zapaslon-cli>)
set_tests_properties(cli_store_safety PROPERTIES LABELS cli TIMEOUT 300)
