# The table of saves and their folder flushes takes in the capture station's result files too.
if(TARGET test_export)
  target_link_libraries(test_export PRIVATE zira_capture_core)
endif()
