# Makes the demo companies once per test run; each test copies them.
file(REMOVE_RECURSE "${ROOT}")
execute_process(COMMAND "${DEMO_DATA}" "${ROOT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "velt-demo-data failed: ${result}")
endif()
