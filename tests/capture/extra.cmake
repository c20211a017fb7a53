# The capture station's tests link its library beside the workstation's (the shared test main).
find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET test_capture)
  target_link_libraries(test_capture PRIVATE zira_capture Qt6::Test)
endif()
if(TARGET test_capture)
  # The result file's fixtures beside the tests (and the script that makes them).
  target_compile_definitions(test_capture PRIVATE ZIRA_CAPTURE_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}")
endif()
