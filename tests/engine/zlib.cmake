# The CRC-32 cross-check against zlib, an oracle the product does not link.
if(ZLIB_FOUND)
  zapaslon_gtest(engine_crc_vs_zlib ${CMAKE_CURRENT_LIST_DIR}/crc_vs_zlib.cpp LIBS zapaslon_engine ZLIB::ZLIB)
endif()
