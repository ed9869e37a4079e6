# The CRC-32 tests once more on an emulated x86-64 processor without
# carry-less multiplication or SSE4.1 (qemu's "qemu64" model): the dispatch
# must pick the portable path there, and every value must stay the same.
# A dispatch that ran the folding code on such a processor would stop with
# an illegal instruction. Needs qemu-user; sanitizer builds do not run under
# the emulator.
find_program(ZAPASLON_QEMU_X86_64 qemu-x86_64)
if(ZAPASLON_QEMU_X86_64 AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND NOT ZAPASLON_SANITIZE
   AND TARGET engine_test_crc)
  add_test(NAME engine_crc_on_cpu_without_pclmul
           COMMAND ${ZAPASLON_QEMU_X86_64} -cpu qemu64 $<TARGET_FILE:engine_test_crc>)
  set_tests_properties(engine_crc_on_cpu_without_pclmul PROPERTIES LABELS unit TIMEOUT 300)
endif()
