# The serial-port layer: the settings text, the burst framing and the port
# itself over a pseudo-terminal.

lineko_add_test(test_portsettings
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_portsettings.cpp LIBS lineko_modem)
lineko_add_test(test_burstframer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_burstframer.cpp LIBS lineko_modem)

# Ptys and fork() are POSIX; on Windows only the pure parts are tested.
if(UNIX)
  # The pty pair that plays the modem; other tests that need a port link it too.
  if(NOT TARGET lineko_test_pty)
    add_library(lineko_test_pty STATIC ${CMAKE_CURRENT_SOURCE_DIR}/../support/pty.cpp
                                       ${CMAKE_CURRENT_SOURCE_DIR}/../support/pty.h)
    target_include_directories(lineko_test_pty PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(lineko_test_pty PUBLIC Qt6::Core)
  endif()

  lineko_add_test(test_qtserialline
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_qtserialline.cpp LIBS lineko_modem lineko_test_pty)
endif()
