# The capture station's tests link its library beside the workstation's (the shared test main).
find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET test_capture)
  target_link_libraries(test_capture PRIVATE zira_capture Qt6::Test)
endif()
if(TARGET test_capture)
  # The result file's fixtures beside the tests (and the script that makes them).
  target_compile_definitions(test_capture PRIVATE ZIRA_CAPTURE_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}")
endif()
if(TARGET test_core)
  target_compile_definitions(test_core PRIVATE ZIRA_CAPTURE_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}")
endif()

# A whole examination in the real capture station: ziracapture's own main() (renamed for this program) with a
# driver in its event loop, on the suite's X screen.
add_executable(test_e2e_capture ${CMAKE_CURRENT_LIST_DIR}/e2e/e2e_capture.cpp ${CMAKE_SOURCE_DIR}/capture/main.cpp)
set_source_files_properties(${CMAKE_SOURCE_DIR}/capture/main.cpp TARGET_DIRECTORY test_e2e_capture
  PROPERTIES COMPILE_DEFINITIONS main=ziracapture_main)
target_link_libraries(test_e2e_capture PRIVATE zira_capture Qt6::Test)
set_target_properties(test_e2e_capture PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_test(NAME e2e_capture COMMAND test_e2e_capture)
set_tests_properties(e2e_capture PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb" TIMEOUT 600)

# The tests that need a real X screen and real X input (xdotool): their own program on the xcb platform. They
# move the one pointer of the suite's X screen, so they run alone (no other test's window under the pointer).
# They are desktop tests (label "desktop"), run again under a second window manager by the test command.
file(GLOB _capture_input_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/input/*.cpp)
add_executable(test_capture_input ${_capture_input_src})
target_link_libraries(test_capture_input PRIVATE zira_test_main zira_capture Qt6::Test)
zira_precompile(test_capture_input tests)
set_target_properties(test_capture_input PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
gtest_discover_tests(test_capture_input DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb" TIMEOUT 600 RUN_SERIAL TRUE LABELS desktop)
