# The text-number test scans the program's sources for the numbers they ask for;
# widget tests of the settings folder drive forms with QTest.
find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET test_settings)
  target_compile_definitions(test_settings PRIVATE ZIRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(test_settings PRIVATE Qt6::Test)
endif()
# The core's text-number test scans the sources as well.
if(TARGET test_core)
  target_compile_definitions(test_core PRIVATE ZIRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
