# Working side by side: one worker and eight give the same store byte for
# byte; add, apply and restore with eight workers killed at random moments
# leave a store whose every catalogue line is true, and the next run leaves
# no temporary of theirs in the tree, the restore targets or the store. By
# hand: the same kill test with 200 kills (python3 tests/cli/kill_cli.py
# CLI 200 [SEED]).
add_test(NAME cli_parallel_same_store
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/parallel_cli.py $<TARGET_FILE:zapaslon-cli>)
set_tests_properties(cli_parallel_same_store PROPERTIES LABELS cli TIMEOUT 300 PASS_REGULAR_EXPRESSION "^ok")
add_test(NAME cli_kill_parallel
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/kill_cli.py $<TARGET_FILE:zapaslon-cli> 12)
set_tests_properties(cli_kill_parallel PROPERTIES LABELS cli TIMEOUT 300 PASS_REGULAR_EXPRESSION "(^|\n)ok\n")
