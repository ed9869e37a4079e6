# The desktop program `zapaslon`: everything but main.cpp goes into the
# library zapaslon_gui (which the window tests link too), main.cpp makes the
# executable. The program sees every layer, but not the command line tool.
add_library(zapaslon_gui STATIC
  about_box.cpp
  directory_list.cpp
  icon.cpp
  instance.cpp
  journal_window.cpp
  main_window.cpp
  memory_port.cpp
  program_port.cpp
  screenshots.cpp
  settings_dialog.cpp
  ui_services.cpp
  warning_window.cpp)
set_target_properties(zapaslon_gui PROPERTIES AUTOMOC ON)
zapaslon_include_view(zapaslon_gui PUBLIC platform engine core app)
target_link_libraries(zapaslon_gui PUBLIC zapaslon_qtbackend zapaslon_core Qt6::Widgets)

# The About box's links to the maker; neutral unless the build names them.
set(ZAPASLON_MAIL_CAPTION "Написать разработчику" CACHE STRING "Caption of the mail link in the About box")
set(ZAPASLON_MAIL_ADDRESS "zapaslon@example.org" CACHE STRING "Mail address of the About box's mail link")
set(ZAPASLON_MAIL_SUBJECT "Zapaslon" CACHE STRING "Subject line of the About box's mail link")
set(ZAPASLON_WWW_CAPTION "Страница программы" CACHE STRING "Caption of the web link in the About box")
set(ZAPASLON_WWW_ADDRESS "https://example.org/zapaslon" CACHE STRING "Web address of the About box's web link")
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/about_box.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "ZAPASLON_MAIL_CAPTION=\"${ZAPASLON_MAIL_CAPTION}\""
  "ZAPASLON_MAIL_ADDRESS=\"${ZAPASLON_MAIL_ADDRESS}\""
  "ZAPASLON_MAIL_SUBJECT=\"${ZAPASLON_MAIL_SUBJECT}\""
  "ZAPASLON_WWW_CAPTION=\"${ZAPASLON_WWW_CAPTION}\""
  "ZAPASLON_WWW_ADDRESS=\"${ZAPASLON_WWW_ADDRESS}\"")

add_executable(zapaslon ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(zapaslon PRIVATE zapaslon_gui)

# The icon theme's bitmaps, painted by the same code as the window icon.
find_package(Qt6 6.2 COMPONENTS Gui REQUIRED)
add_executable(zapaslon-make-icon ${CMAKE_CURRENT_SOURCE_DIR}/resources/make_icon.cpp
                                  ${CMAKE_CURRENT_SOURCE_DIR}/icon.cpp)
zapaslon_include_view(zapaslon-make-icon PRIVATE app)
target_link_libraries(zapaslon-make-icon PRIVATE Qt6::Gui)
set(zapaslon_icon_sizes 16 32 48 64 128 256)
set(zapaslon_icon_files)
foreach(size IN LISTS zapaslon_icon_sizes)
  list(APPEND zapaslon_icon_files ${CMAKE_CURRENT_BINARY_DIR}/icons/zapaslon-${size}.png)
endforeach()
add_custom_command(OUTPUT ${zapaslon_icon_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons
  COMMAND zapaslon-make-icon ${CMAKE_CURRENT_BINARY_DIR}/icons ${zapaslon_icon_sizes}
  DEPENDS zapaslon-make-icon
  COMMENT "Painting the program icon")
add_custom_target(zapaslon-icons ALL DEPENDS ${zapaslon_icon_files})

# ReadMe.txt beside the executable, which opens it from its own folder.
add_custom_command(TARGET zapaslon POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_SOURCE_DIR}/resources/ReadMe.txt
          $<TARGET_FILE_DIR:zapaslon>/ReadMe.txt)

install(TARGETS zapaslon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/resources/ReadMe.txt DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/resources/zapaslon.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/resources/zapaslon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size IN LISTS zapaslon_icon_sizes)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/icons/zapaslon-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME zapaslon.png)
endforeach()
