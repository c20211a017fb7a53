# The workstation's form tests drive widgets with Qt Test (key and mouse events, signal spies).
find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET test_workstation)
  target_link_libraries(test_workstation PRIVATE Qt6::Test)
endif()
