# The capture station's tests link its library beside the workstation's (the shared test main).
find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET test_capture)
  target_link_libraries(test_capture PRIVATE zira_capture Qt6::Test)
endif()
