# zapaslon-cli type on fixtures made by other programs, and its usage errors.
set(_detect_fixtures ${PROJECT_SOURCE_DIR}/tests/fixtures/detect)
add_test(NAME cli_type_zip COMMAND zapaslon-cli type ${_detect_fixtures}/sample.zip)
set_tests_properties(cli_type_zip PROPERTIES LABELS cli PASS_REGULAR_EXPRESSION
  "^ArcType: atZIP\nArchiveStart: 1\nArchiveSize: 4366\nSfxOffset: 0\n$")
add_test(NAME cli_type_resource_sfx COMMAND zapaslon-cli type ${_detect_fixtures}/res-sfx.exe)
set_tests_properties(cli_type_resource_sfx PROPERTIES LABELS cli PASS_REGULAR_EXPRESSION
  "^ArcType: atZipExe\nArchiveStart: 15361\nArchiveSize: 19726\nSfxOffset: 15360\n$")
add_test(NAME cli_type_comment_buffer
         COMMAND zapaslon-cli type ${_detect_fixtures}/sfx-comment.exe --cmnt-buf 23)
set_tests_properties(cli_type_comment_buffer PROPERTIES LABELS cli PASS_REGULAR_EXPRESSION
  "^ArcType: atZipExe\nArchiveStart: 14848\nArchiveSize: 19237\nSfxOffset: 0\n$")
add_test(NAME cli_type_volume_tar COMMAND zapaslon-cli type ${_detect_fixtures}/volume.tar)
set_tests_properties(cli_type_volume_tar PROPERTIES LABELS cli PASS_REGULAR_EXPRESSION
  "^ArcType: atTAR\nArchiveStart: 513\nArchiveSize: 30720\nSfxOffset: 0\n$")
# A missing file: atFileError and exit status 1.
add_test(NAME cli_type_missing COMMAND sh -c
  "out=$(\"$0\" type /nonexistent/x.zip); test $? -eq 1 && printf '%s\\n' \"$out\" | grep -qx 'ArcType: atFileError'"
  $<TARGET_FILE:zapaslon-cli>)
set_tests_properties(cli_type_missing PROPERTIES LABELS cli)
# Bad arguments: usage on stderr, nothing on stdout, exit status 2.
foreach(_args "" "--cmnt-buf" "x.zip --cmnt-buf 1x" "x.zip y.zip" "x.zip --bogus")
  string(MAKE_C_IDENTIFIER "cli_type_usage_${_args}" _name)
  add_test(NAME ${_name} COMMAND sh -c
    "out=$(\"$0\" type $1 2>/dev/null); status=$?; err=$(\"$0\" type $1 2>&1 >/dev/null); test $status -eq 2 && test -z \"$out\" && printf '%s\\n' \"$err\" | grep -q '^usage: zapaslon-cli type'"
    $<TARGET_FILE:zapaslon-cli> "${_args}")
  set_tests_properties(${_name} PROPERTIES LABELS cli)
endforeach()
