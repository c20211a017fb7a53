# The text-number test scans the program's sources for the numbers they ask for.
if(TARGET test_settings)
  target_compile_definitions(test_settings PRIVATE ZIRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
# Widget tests of the settings folder drive forms with QTest.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(test_settings PRIVATE Qt6::Test)
