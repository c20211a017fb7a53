# The archive form's tests type into its edits with Qt Test.
find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET test_reports)
  target_link_libraries(test_reports PRIVATE Qt6::Test)
endif()
