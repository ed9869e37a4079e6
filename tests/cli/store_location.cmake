# The store location, a store that is not there, verify, the journal and
# exclusions, end to end with both executables.
if(TARGET zapaslon)
  add_test(NAME cli_store_location
           COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/store_location_cli.py $<TARGET_FILE:zapaslon-cli>
                   $<TARGET_FILE:zapaslon>)
  set_tests_properties(cli_store_location PROPERTIES LABELS cli TIMEOUT 300 PASS_REGULAR_EXPRESSION "ok"
                       REQUIRED_FILES ${CMAKE_CURRENT_LIST_DIR}/folders.py)
endif()
