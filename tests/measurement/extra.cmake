# The panel dialogs' tests type into edits and click with Qt Test.
find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET test_measurement)
  target_link_libraries(test_measurement PRIVATE Qt6::Test)
endif()
