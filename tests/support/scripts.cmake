# scripts/run without a display says what to do instead of letting Qt abort,
# and builds nothing first.
add_test(NAME scripts_run_without_display
  COMMAND sh -c "out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"$0\" 2>&1); status=$?; printf '%s\\nstatus=%s\\n' \"$out\" $status"
          ${PROJECT_SOURCE_DIR}/scripts/run)
set_tests_properties(scripts_run_without_display PROPERTIES LABELS unit TIMEOUT 30
  PASS_REGULAR_EXPRESSION "needs a desktop session.*scripts/run --cli --help.*xvfb-run -a scripts/run\nstatus=2\n$")
