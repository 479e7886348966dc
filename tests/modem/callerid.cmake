# The pure pieces that switch caller ID on, read its reports and the results in
# words, and the probe that looks for a modem.
lineko_add_test(test_callerid
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_callerid.cpp LIBS lineko_modem)
lineko_add_test(test_setupcommands
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_setupcommands.cpp LIBS lineko_modem)
