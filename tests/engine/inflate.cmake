# The decoder tests again, linked with zlib: the hand-assembled Deflate
# streams are cross-checked against zlib's verdicts and zlib's output is
# round-tripped at several levels and strategies.
if(ZLIB_FOUND)
  zapaslon_gtest(engine_test_inflate_zlib ${CMAKE_CURRENT_LIST_DIR}/test_inflate.cpp LIBS zapaslon_engine ZLIB::ZLIB)
  target_compile_definitions(engine_test_inflate_zlib PRIVATE ZAPASLON_WITH_ZLIB)
endif()

# The decoder tests once more on an emulated x86-64 processor without BMI1
# and BMI2 (qemu's "qemu64" model): only the portable fast loop may be
# chosen there (the tests check the list), and every stream must decode the
# same. Needs qemu-user; sanitizer builds do not run under the emulator.
if(ZAPASLON_QEMU_X86_64 AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND NOT ZAPASLON_SANITIZE)
  foreach(test engine_test_inflate engine_test_inflate_zlib)
    if(TARGET ${test})
      add_test(NAME ${test}_on_cpu_without_bmi2 COMMAND ${ZAPASLON_QEMU_X86_64} -cpu qemu64 $<TARGET_FILE:${test}>)
      set_tests_properties(${test}_on_cpu_without_bmi2 PROPERTIES LABELS unit TIMEOUT 300)
      zapaslon_test_environment(${test}_on_cpu_without_bmi2)
    endif()
  endforeach()
endif()
