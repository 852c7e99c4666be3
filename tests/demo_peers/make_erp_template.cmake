# Makes the demo companies that the demo peers' tests copy.
file(REMOVE_RECURSE "${ROOT}")
execute_process(COMMAND "${DEMO_DATA}" "${ROOT}" RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "velt-demo-data failed: ${result}")
endif()
