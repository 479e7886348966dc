# The pure pieces that switch caller ID on, read its reports and the results in
# words, and the probe that looks for a modem.
lineko_add_test(test_callerid
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_callerid.cpp LIBS lineko_modem)
lineko_add_test(test_setupcommands
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_setupcommands.cpp LIBS lineko_modem)

# The probe runs against the simulator, which exists only where there are ptys.
if(UNIX AND TARGET lineko_modemsim_core AND TARGET lineko_test_pty)
  lineko_add_test(test_modemprobe
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_modemprobe.cpp
    LIBS lineko_modem lineko_modemsim_core lineko_test_pty)
endif()

# Which reported numbers can be called back: header-only, no library needed.
lineko_add_test(test_callbacknumber SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_callbacknumber.cpp)
