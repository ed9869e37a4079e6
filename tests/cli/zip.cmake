# zapaslon-cli zip, move, delete and list against the peer tools.
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/engine/detect.cpp)
  # The writer commands assign archive paths; until type detection is in the
  # tree the CLI links the base's stand-in.
  target_sources(zapaslon-cli PRIVATE ${PROJECT_SOURCE_DIR}/tests/engine/base_support/detect_stub.cpp)
endif()
