# The text-number test scans the program's sources for the numbers they ask for.
if(TARGET test_settings)
  target_compile_definitions(test_settings PRIVATE ZIRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
