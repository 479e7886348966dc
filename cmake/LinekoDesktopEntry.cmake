# Run by `cmake --install`: writes the desktop entry with the launcher's full
# path under the prefix of this install, then installs it (so it is listed in
# install_manifest.txt like every other file).

if(IS_ABSOLUTE "${LINEKO_BINDIR}")
  set(launcher "${LINEKO_BINDIR}/lineko-desktop")
else()
  set(launcher "${CMAKE_INSTALL_PREFIX}/${LINEKO_BINDIR}/lineko-desktop")
endif()

# An Exec value is a string of words: plain paths go as they are; others are
# quoted, with \ " ` $ escaped inside the quotes, then every \ doubled because
# the value is also an escaped string. % starts a field code and is doubled.
if(launcher MATCHES "^[-A-Za-z0-9_./+,:@=]+$")
  set(exec "${launcher}")
else()
  string(REGEX REPLACE "([\\\\\"`$])" "\\\\\\1" exec "${launcher}")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "%" "%%" exec "${exec}")
  set(exec "\"${exec}\"")
endif()

set(LINEKO_DESKTOP_EXEC "${exec}")
configure_file("${LINEKO_DESKTOP_TEMPLATE}" "${LINEKO_DESKTOP_OUTPUT}" @ONLY)

if(IS_ABSOLUTE "${LINEKO_APPLICATIONS_DIR}")
  set(applications "${LINEKO_APPLICATIONS_DIR}")
else()
  set(applications "${CMAKE_INSTALL_PREFIX}/${LINEKO_APPLICATIONS_DIR}")
endif()
file(INSTALL DESTINATION "${applications}" TYPE FILE FILES "${LINEKO_DESKTOP_OUTPUT}")
