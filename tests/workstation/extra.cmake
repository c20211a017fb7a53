# The workstation's form tests drive widgets with Qt Test (key and mouse events, signal spies).
find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET test_workstation)
  target_link_libraries(test_workstation PRIVATE Qt6::Test)
endif()

# The example base the screen and input tests copy (tools/make_example_base for December 2026, made once per
# build: its output depends on the month alone), marked "complete" once the generator has ended well.
if(TARGET make_example_base)
  set(_example ${CMAKE_BINARY_DIR}/tests/example_base)
  add_custom_command(OUTPUT ${_example}/complete
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_example}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
      $<TARGET_FILE:make_example_base> ${_example}/12_2026 2026 12
    COMMAND ${CMAKE_COMMAND} -E touch ${_example}/complete
    DEPENDS make_example_base VERBATIM)
  add_custom_target(zira_example_base DEPENDS ${_example}/complete)
endif()

# The screenshot test needs a real X screen: its own program, run on the xcb platform of the suite's
# Xvfb server (1280 x 1024), with the example base generator built first.
file(GLOB _screen_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/screen/*.cpp)
add_executable(test_workstation_screen ${_screen_src})
target_link_libraries(test_workstation_screen PRIVATE zira_test_main Qt6::Test)
# The build folder also when the environment does not name it.
target_compile_definitions(test_workstation_screen PRIVATE ZIRA_BUILD_DIR_DEFAULT="${CMAKE_BINARY_DIR}")
zira_precompile(test_workstation_screen tests)
set_target_properties(test_workstation_screen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
if(TARGET make_example_base)
  add_dependencies(test_workstation_screen make_example_base zira_example_base)
endif()
gtest_discover_tests(test_workstation_screen DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb" TIMEOUT 600)

# The tests that turn the wheel with real X input (xdotool) move the one pointer of the suite's X screen:
# they run alone, so that no other test's window lies under the pointer when the notch comes. They are the
# desktop tests (label "desktop"): the test command runs them again under a second window manager.
file(GLOB _input_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/input/*.cpp)
add_executable(test_workstation_input ${_input_src})
target_link_libraries(test_workstation_input PRIVATE zira_test_main Qt6::Test)
target_compile_definitions(test_workstation_input PRIVATE ZIRA_BUILD_DIR_DEFAULT="${CMAKE_BINARY_DIR}")
zira_precompile(test_workstation_input tests)
set_target_properties(test_workstation_input PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
if(TARGET make_example_base)
  add_dependencies(test_workstation_input make_example_base zira_example_base)
endif()
# The stand-in help viewer the stacking test starts as "xchm".
add_executable(zira_help_standin ${CMAKE_CURRENT_LIST_DIR}/input/standin/helpviewer_standin.cpp)
target_link_libraries(zira_help_standin PRIVATE Qt6::Widgets ${ZIRA_XCB_LIBRARY})
set_target_properties(zira_help_standin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(test_workstation_input zira_help_standin)
# The tests of the rules window managers differ in (label "wmrules") run under more of them. Their second label
# is set by a script ctest reads after the tests' list (a list of labels does not pass through
# gtest_discover_tests' properties).
# The tests of which window gets the keyboard and what a key reaches (label "keyboard") run under the window
# managers that differ in what they give it to (kwin, mutter) and under marco, each with its own run of the test
# command: few and short.
set(_wmrules "ToolWindowsInput.*:HelpInFrontInput.*")
set(_keyboard "KeyboardInput*:HistogramFocus.*:EarlyKeysInput*")
gtest_discover_tests(test_workstation_input DISCOVERY_TIMEOUT 60 TEST_FILTER "-${_wmrules}:${_keyboard}"
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb" TIMEOUT 600 RUN_SERIAL TRUE LABELS desktop)
gtest_discover_tests(test_workstation_input DISCOVERY_TIMEOUT 60 TEST_FILTER "${_wmrules}"
  TEST_LIST zira_wmrules_tests
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb" TIMEOUT 600 RUN_SERIAL TRUE LABELS desktop)
gtest_discover_tests(test_workstation_input DISCOVERY_TIMEOUT 60 TEST_FILTER "${_keyboard}"
  TEST_LIST zira_keyboard_tests
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb" TIMEOUT 600 RUN_SERIAL TRUE LABELS desktop)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/wmrules_labels.cmake
  "if(zira_wmrules_tests)\n  set_tests_properties(\${zira_wmrules_tests} PROPERTIES LABELS \"desktop;wmrules\")\nendif()\n"
  "if(zira_keyboard_tests)\n  set_tests_properties(\${zira_keyboard_tests} PROPERTIES LABELS \"desktop;keyboard\")\nendif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/wmrules_labels.cmake)

# A whole examination in the real program: zirastation's own main() (renamed for this program) with a
# driver in its event loop, on the suite's X screen.
add_executable(test_e2e_examination ${CMAKE_CURRENT_LIST_DIR}/e2e/e2e_examination.cpp ${CMAKE_SOURCE_DIR}/workstation/main.cpp)
set_source_files_properties(${CMAKE_SOURCE_DIR}/workstation/main.cpp TARGET_DIRECTORY test_e2e_examination
  PROPERTIES COMPILE_DEFINITIONS main=zirastation_main)
target_link_libraries(test_e2e_examination PRIVATE zira_workstation Qt6::Test)
set_target_properties(test_e2e_examination PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_test(NAME e2e_examination COMMAND test_e2e_examination)
set_tests_properties(e2e_examination PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb" TIMEOUT 600)

# A language module with its own names of the medical card's sections and keys.
set(_card_rc ${CMAKE_CURRENT_LIST_DIR}/fixtures/card_language.rc)
set(_card_dir ${CMAKE_BINARY_DIR}/tests/fixtures)
add_custom_command(OUTPUT ${_card_dir}/lang_card.dll
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_card_dir}
  COMMAND ${ZIRA_WINDRES64} -c 65001 -i ${_card_rc} -o ${_card_dir}/lang_card.o
  COMMAND ${ZIRA_LD64} --dll -nostdlib -e 0 --no-insert-timestamp -s -o ${_card_dir}/lang_card.dll ${_card_dir}/lang_card.o
  DEPENDS ${_card_rc} VERBATIM)
add_custom_target(zira_card_language_fixture ALL DEPENDS ${_card_dir}/lang_card.dll)
if(TARGET test_workstation)
  add_dependencies(test_workstation zira_card_language_fixture)
  target_compile_definitions(test_workstation PRIVATE ZIRA_FIXTURE_DIR="${_card_dir}")
endif()
# The medical card's file tests are the core's (the same fixture folder as the language modules').
if(TARGET test_core)
  add_dependencies(test_core zira_card_language_fixture)
endif()

# The rules of where windows open and what a desktop's panels may cover, with real X: desktop tests (they
# run alone) that the test command also runs under the further window managers (label "wmrules"). Few and
# short: every window manager run costs the test command its time.
file(GLOB _wmrules_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/wmrules/*.cpp)
add_executable(test_workstation_wmrules ${_wmrules_src})
target_link_libraries(test_workstation_wmrules PRIVATE zira_test_main Qt6::Test)
target_compile_definitions(test_workstation_wmrules PRIVATE ZIRA_BUILD_DIR_DEFAULT="${CMAKE_BINARY_DIR}")
set_target_properties(test_workstation_wmrules PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
if(TARGET make_example_base)
  add_dependencies(test_workstation_wmrules make_example_base zira_example_base)
endif()
gtest_discover_tests(test_workstation_wmrules DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb" TIMEOUT 600 RUN_SERIAL TRUE)
# Both labels: the discovery writes a list of labels as two words, so they are set once the tests are known.
set(_wmrules_labels ${CMAKE_CURRENT_BINARY_DIR}/test_workstation_wmrules_labels.cmake)
file(WRITE ${_wmrules_labels} "if(test_workstation_wmrules_TESTS)\n"
  "  set_tests_properties(\${test_workstation_wmrules_TESTS} PROPERTIES LABELS \"desktop;wmrules\")\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_wmrules_labels})
