# The compressor's cross-checks use zlib as the oracle: its inflate reads our
# output, and its own blocks check our tree builder. The test program itself
# is one of the layer's tests; it only needs zlib added.
if(TARGET engine_test_deflate_zlib)
  target_link_libraries(engine_test_deflate_zlib PRIVATE ZLIB::ZLIB)
endif()
