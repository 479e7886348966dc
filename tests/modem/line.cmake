# The modem line: set-up, poll, dial and hang-up, over a fake serial line and a
# fake window.
lineko_add_test(test_linea SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_linea.cpp LIBS lineko_modem)
