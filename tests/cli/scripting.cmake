# zapaslon-cli as scripts use it: help, exit statuses, JSON, numbered
# records, dry run, restore of whole folders, progress only on a terminal.
# The add whose stderr lines are counted stores 500 files here (the
# second argument; 10 000 by hand).
add_test(NAME cli_scripting
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/scripting_cli.py $<TARGET_FILE:zapaslon-cli> 500)
set_tests_properties(cli_scripting PROPERTIES LABELS cli TIMEOUT 300 PASS_REGULAR_EXPRESSION "^ok")
