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

  # The probe as an unprivileged user in dialout: run as root, the test makes
  # such a user and runs the helper as it; elsewhere it skips (exit code 77).
  add_executable(lineko-test-probe-as-user ${CMAKE_CURRENT_SOURCE_DIR}/probeasuser.cpp)
  target_link_libraries(lineko-test-probe-as-user PRIVATE lineko_modem)
  add_executable(test_modemprobe_user ${CMAKE_CURRENT_SOURCE_DIR}/test_modemprobe_user.cpp)
  target_include_directories(test_modemprobe_user PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(test_modemprobe_user PRIVATE
    lineko_modem lineko_modemsim_core lineko_test_pty GTest::gtest Qt6::Test)
  target_compile_definitions(test_modemprobe_user PRIVATE
    LINEKO_PROBE_AS_USER="$<TARGET_FILE:lineko-test-probe-as-user>")
  add_dependencies(test_modemprobe_user lineko-test-probe-as-user)
  add_test(NAME test_modemprobe_user COMMAND test_modemprobe_user)
  set_tests_properties(test_modemprobe_user PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120
    LABELS unit ENVIRONMENT "XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/xdg-runtime")
endif()

# Which reported numbers can be called back: header-only, no library needed.
lineko_add_test(test_callbacknumber SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_callbacknumber.cpp)
