# zapaslon-cli unzip and test on archives Info-ZIP zip makes in the test's
# own folder: extraction with and without stored directories, patterns,
# passwords, dates, and the error lines and exit codes.
add_test(NAME cli_unzip
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/unzip_test.sh $<TARGET_FILE:zapaslon-cli> ${ZAPASLON_TEST_TMPDIR}/cli_unzip_work ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
set_tests_properties(cli_unzip PROPERTIES LABELS cli PASS_REGULAR_EXPRESSION "^ok")
