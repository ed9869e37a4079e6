# No call in the engine or the core changes the current directory or the
# umask (see process_state_scan.sh, which also proves its rule on probes).
add_test(NAME engine_core_no_process_state
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/process_state_scan.sh
          ${PROJECT_SOURCE_DIR}/engine ${PROJECT_SOURCE_DIR}/core)
set_tests_properties(engine_core_no_process_state PROPERTIES LABELS unit PASS_REGULAR_EXPRESSION "^ok")
