# The workstation's form tests drive widgets with Qt Test (key and mouse events, signal spies).
find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET test_workstation)
  target_link_libraries(test_workstation PRIVATE Qt6::Test)
endif()

# The screenshot test needs a real X screen: its own program, run on the xcb platform of the suite's
# Xvfb server (1280 x 1024), with the example base generator built first.
add_executable(test_workstation_screen ${CMAKE_CURRENT_LIST_DIR}/screen/mainwindow_screenshot_test.cpp)
target_link_libraries(test_workstation_screen PRIVATE zira_test_main Qt6::Test)
# The build folder also when the environment does not name it.
target_compile_definitions(test_workstation_screen PRIVATE ZIRA_BUILD_DIR_DEFAULT="${CMAKE_BINARY_DIR}")
set_target_properties(test_workstation_screen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
if(TARGET make_example_base)
  add_dependencies(test_workstation_screen make_example_base)
endif()
gtest_discover_tests(test_workstation_screen DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb" TIMEOUT 600)
