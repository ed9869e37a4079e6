# zapaslon-cli zip, move, delete and list against unzip and python3's zipfile.
add_test(NAME cli_zip
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/zip_test.sh $<TARGET_FILE:zapaslon-cli> ${ZAPASLON_TEST_TMPDIR}/cli_zip_work)
set_tests_properties(cli_zip PROPERTIES LABELS cli PASS_REGULAR_EXPRESSION "^ok")
