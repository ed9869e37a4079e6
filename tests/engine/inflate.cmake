# The decoder tests again, linked with zlib: the hand-assembled Deflate
# streams are cross-checked against zlib's verdicts and zlib's output is
# round-tripped at several levels and strategies.
if(ZLIB_FOUND)
  zapaslon_gtest(engine_test_inflate_zlib ${CMAKE_CURRENT_LIST_DIR}/test_inflate.cpp LIBS zapaslon_engine ZLIB::ZLIB)
  target_compile_definitions(engine_test_inflate_zlib PRIVATE ZAPASLON_WITH_ZLIB)
endif()
