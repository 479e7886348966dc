# The serial-port layer: the settings text, the burst framing and the port
# itself over a pseudo-terminal.

lineko_add_test(test_portsettings
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_portsettings.cpp LIBS lineko_modem)
lineko_add_test(test_burstframer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_burstframer.cpp LIBS lineko_modem)

# Ptys and fork() are POSIX; on Windows only the pure parts are tested.
if(UNIX)
  lineko_add_test(test_qtserialline
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_qtserialline.cpp LIBS lineko_modem lineko_test_pty)
endif()
