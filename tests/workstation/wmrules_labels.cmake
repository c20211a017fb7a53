# Read by ctest after the discovered tests of test_workstation_input: the tests of its last discovery (the
# rules window managers differ in) carry the label "wmrules" beside "desktop".
foreach(_test IN LISTS test_workstation_input_TESTS)
  set_tests_properties("${_test}" PROPERTIES LABELS "desktop;wmrules")
endforeach()
