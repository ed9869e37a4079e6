# zapaslon-cli crc: values against python3's zlib, argument and file errors.
add_test(NAME cli_crc
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/crc_test.sh $<TARGET_FILE:zapaslon-cli>
          ${PROJECT_SOURCE_DIR}/tests/fixtures/base ${ZAPASLON_TEST_TMPDIR}/cli_crc_work)
set_tests_properties(cli_crc PROPERTIES LABELS cli PASS_REGULAR_EXPRESSION "^ok")
