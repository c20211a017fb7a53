# The report and protocol tests drive the forms with Qt Test and read their fixtures beside the tests.
find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET test_reports)
  target_link_libraries(test_reports PRIVATE Qt6::Test)
  target_compile_definitions(test_reports PRIVATE ZIRA_REPORTS_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}")
endif()
# The core's protocol tests read the same fixtures.
if(TARGET test_core)
  target_compile_definitions(test_core PRIVATE ZIRA_REPORTS_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}")
endif()
