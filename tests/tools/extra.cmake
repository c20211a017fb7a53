# The example base's test runs the generator from the build folder's bin/ and reads the base the build made
# with it (tests/workstation/extra.cmake).
if(TARGET test_tools AND TARGET make_example_base)
  add_dependencies(test_tools make_example_base zira_example_base)
  target_compile_definitions(test_tools PRIVATE ZIRA_BUILD_DIR_DEFAULT="${CMAKE_BINARY_DIR}")
endif()
