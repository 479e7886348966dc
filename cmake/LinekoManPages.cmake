# The manual pages: scdoc sources kept beside the programs they describe, with
# the version and the install folders filled in at configure time (a
# `cmake --install --prefix` elsewhere keeps the folders of the configured
# prefix in the text), built with the programs and installed in man1.
#
# Also run as a script, to turn one filled-in source into its page:
#   cmake -DSCDOC=... -DSOURCE=... -DPAGE=... -P LinekoManPages.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND "${SCDOC}" INPUT_FILE "${SOURCE}" OUTPUT_FILE "${PAGE}.new"
                  RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    file(REMOVE "${PAGE}.new")
    message(FATAL_ERROR "scdoc could not build ${PAGE} from ${SOURCE}: ${errors}")
  endif()
  file(RENAME "${PAGE}.new" "${PAGE}")
  return()
endif()

if(NOT LINEKO_MANPAGES OR NOT UNIX)
  return()
endif()
find_program(LINEKO_SCDOC scdoc)
if(NOT LINEKO_SCDOC)
  message(FATAL_ERROR "The manual pages need scdoc (Debian: scdoc; `bash tools/install-deps.sh "
                      "build` installs it), or configure with -DLINEKO_MANPAGES=OFF")
endif()

# Paths as the pages show them; scdoc would take _ and * for emphasis.
function(lineko_manpage_path out path)
  string(REPLACE "_" "\\_" path "${path}")
  string(REPLACE "*" "\\*" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()
lineko_manpage_path(LINEKO_FULL_DATADIR "${CMAKE_INSTALL_FULL_DATADIR}")
lineko_manpage_path(LINEKO_FULL_DOCDIR "${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/lineko")

set(lineko_manpages "")
foreach(source app/lineko.1.scd packaging/lineko-desktop.1.scd
               tools/modemsim/lineko-modemsim.1.scd)
  get_filename_component(name "${source}" NAME)
  string(REGEX REPLACE "\\.scd$" "" name "${name}")
  set(filled "${PROJECT_BINARY_DIR}/man/${name}.scd")
  set(page "${PROJECT_BINARY_DIR}/man/${name}")
  configure_file("${PROJECT_SOURCE_DIR}/${source}" "${filled}" @ONLY)
  add_custom_command(OUTPUT "${page}"
                     COMMAND "${CMAKE_COMMAND}" "-DSCDOC=${LINEKO_SCDOC}" "-DSOURCE=${filled}"
                             "-DPAGE=${page}" -P "${CMAKE_CURRENT_LIST_FILE}"
                     DEPENDS "${filled}" "${CMAKE_CURRENT_LIST_FILE}"
                     COMMENT "Building the manual page ${name}"
                     VERBATIM)
  list(APPEND lineko_manpages "${page}")
endforeach()
add_custom_target(lineko_manpages ALL DEPENDS ${lineko_manpages})
install(FILES ${lineko_manpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
