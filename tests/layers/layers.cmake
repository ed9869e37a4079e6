# The layers are kept by the include views (cmake/Zapaslon.cmake): a file can
# include only from the folders its target sees. Each probe here is one
# source file holding one #include, compiled with the view of one target.
# A probe whose header lies in a layer above (or in Qt, for the engine and
# the core) must fail to compile on exactly that include; the probes of
# allowed directions must compile, which shows the refusals come from the
# views and not from a broken probe.
#
#   zapaslon_layer_probe(NAME TARGET HEADER ALLOWED|REFUSED)
function(zapaslon_layer_probe name target header verdict)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/layer-probes/${name}.cpp)
  file(WRITE ${source} "// Probe: can ${target} include ${header}?\n#include ${header}\n")
  add_library(probe_${name} OBJECT EXCLUDE_FROM_ALL ${source})
  target_link_libraries(probe_${name} PRIVATE ${target})
  add_test(NAME layers_${name} COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target probe_${name})
  # Probes build in the one build tree, so they take turns.
  set_tests_properties(layers_${name} PROPERTIES LABELS unit TIMEOUT 120 RESOURCE_LOCK zapaslon_build_tree)
  if(verdict STREQUAL "REFUSED")
    string(REGEX REPLACE "^[\"<](.*)[\">]$" "\\1" bare ${header})
    string(REGEX REPLACE "([.+])" "\\\\\\1" bare ${bare})
    # GCC: "core/state.h: No such file or directory"; Clang: "'core/state.h' file not found".
    set_tests_properties(layers_${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "${bare}'?:? (No such file or directory|file not found)")
  endif()
endfunction()

# The command line tool is an executable; zapaslon_cli_view carries its view.
zapaslon_layer_probe(platform_sees_platform   zapaslon_platform "\"platform/fs.h\""    ALLOWED)
zapaslon_layer_probe(platform_refuses_engine  zapaslon_platform "\"engine/types.h\""   REFUSED)
zapaslon_layer_probe(engine_sees_platform     zapaslon_engine   "\"platform/fs.h\""    ALLOWED)
zapaslon_layer_probe(engine_refuses_core      zapaslon_engine   "\"core/state.h\""     REFUSED)
zapaslon_layer_probe(engine_refuses_cli       zapaslon_engine   "\"cli/command.h\""    REFUSED)
zapaslon_layer_probe(engine_refuses_qt        zapaslon_engine   "<QString>"            REFUSED)
zapaslon_layer_probe(core_sees_engine         zapaslon_core     "\"engine/zip.h\""     ALLOWED)
zapaslon_layer_probe(core_refuses_app         zapaslon_core     "\"app/backend/qt_settings.h\"" REFUSED)
zapaslon_layer_probe(core_refuses_qt          zapaslon_core     "<QString>"            REFUSED)
if(TARGET zapaslon_cli_view)
  zapaslon_layer_probe(cli_sees_backend       zapaslon_cli_view "\"app/backend/qt_settings.h\"" ALLOWED)
  zapaslon_layer_probe(cli_refuses_program    zapaslon_cli_view "\"app/main_window.h\"" REFUSED)
endif()
if(TARGET zapaslon_gui)
  zapaslon_layer_probe(program_sees_core      zapaslon_gui      "\"core/state.h\""     ALLOWED)
  zapaslon_layer_probe(program_refuses_cli    zapaslon_gui      "\"cli/command.h\""    REFUSED)
endif()
