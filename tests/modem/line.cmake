# The modem line: set-up, poll, dial and hang-up, over a fake serial line and a
# fake window.
lineko_add_test(test_modemline SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_modemline.cpp LIBS lineko_modem)
