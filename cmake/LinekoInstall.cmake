# What `cmake --install` puts on the system beside the two programs (their
# install() rules live with their targets), and an `uninstall` target that takes
# back everything the last install wrote. The Debian package (debian/) installs
# the same files.

set(LINEKO_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/lineko)
set(LINEKO_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/lineko)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${LINEKO_INSTALL_DOCDIR})

if(UNIX AND NOT APPLE)
  set(packaging ${PROJECT_SOURCE_DIR}/packaging)
  set(pictures ${PROJECT_SOURCE_DIR}/ui/resources)

  # Lineko.INI lives in the folder the program starts in; from the menu that is
  # a per-user folder the launcher makes.
  install(PROGRAMS ${packaging}/lineko-desktop DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The entry names the launcher by its full path, which is known only once the
  # prefix is (`cmake --install --prefix` may change it), so it is written then.
  # Its name is the program's id, as the software-centre metadata wants it.
  install(CODE "
    set(LINEKO_DESKTOP_TEMPLATE \"${packaging}/${LINEKO_APP_ID}.desktop.in\")
    set(LINEKO_DESKTOP_OUTPUT \"${CMAKE_CURRENT_BINARY_DIR}/packaging/${LINEKO_APP_ID}.desktop\")
    set(LINEKO_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(LINEKO_APPLICATIONS_DIR \"${CMAKE_INSTALL_DATADIR}/applications\")
  ")
  install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/LinekoDesktopEntry.cmake)

  # For software centres (GNOME Software, KDE Discover).
  install(FILES ${packaging}/${LINEKO_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # The hicolor theme: the drawing itself, and a bitmap for desktops that want one.
  install(FILES ${pictures}/svg/lineko.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${pictures}/lineko.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)

  # Shipped for the user to fill in and copy: a rule in /etc/udev is the
  # administrator's choice, and it needs the modem's own ids.
  install(FILES ${packaging}/udev/70-lineko-modem.rules DESTINATION ${LINEKO_INSTALL_DATADIR}/udev)

  include(${CMAKE_CURRENT_LIST_DIR}/LinekoManPages.cmake)
endif()

if(NOT TARGET uninstall)
  # Folders only Lineko puts files in: emptied, they go too. Shared ones (bin,
  # the icon theme, applications) stay.
  set(LINEKO_OWN_DIRS "${LINEKO_INSTALL_DATADIR}/udev;${LINEKO_INSTALL_DATADIR};${LINEKO_INSTALL_DOCDIR}")
  set(LINEKO_INSTALL_MANIFEST ${CMAKE_BINARY_DIR}/install_manifest.txt)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/cmake_uninstall.cmake.in
                 ${CMAKE_BINARY_DIR}/cmake_uninstall.cmake @ONLY)
  add_custom_target(uninstall
                    COMMAND ${CMAKE_COMMAND} -P ${CMAKE_BINARY_DIR}/cmake_uninstall.cmake
                    COMMENT "Removing the files listed in install_manifest.txt"
                    VERBATIM)
endif()
