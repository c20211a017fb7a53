# The 3D views need OpenGL and a real X screen: their own program, run on the xcb platform of the suite's
# Xvfb server (Mesa's software renderer), with Qt Test for keys and mouse.
find_package(Qt6 REQUIRED COMPONENTS Test)
file(GLOB _gl_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gl/*.cpp)
add_executable(test_analysis_gl ${_gl_src})
target_link_libraries(test_analysis_gl PRIVATE zira_test_main Qt6::Test)
target_compile_definitions(test_analysis_gl PRIVATE ZIRA_BUILD_DIR_DEFAULT="${CMAKE_BINARY_DIR}")
# Exported: the GLX calls of tests/analysis/gl/refusinggl.cpp take the place of the driver's for Qt's GLX plug-in.
set_target_properties(test_analysis_gl PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests ENABLE_EXPORTS ON)
target_link_libraries(test_analysis_gl PRIVATE ${CMAKE_DL_LIBS})
# The cursor the X server shows is read through XFixes.
target_link_libraries(test_analysis_gl PRIVATE X11::X11 X11::Xfixes)
# The tests that read what the X server shows of a window (as it maps, or as its view draws) read the screen: they
# run alone, on a screen of their own (label "desktop"), so that no other test's window lies over the window read.
string(CONCAT _onscreen "View3DTest.TheWindowsFirstPictureOnTheScreenHasTheNotice"
  ":View3DTest.AContextRefusedOnceAtAnyCallOfTheOpeningGivesAWorkingWindowOrTheBox")
gtest_discover_tests(test_analysis_gl DISCOVERY_TIMEOUT 60 TEST_FILTER "-${_onscreen}"
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb" TIMEOUT 600)
gtest_discover_tests(test_analysis_gl DISCOVERY_TIMEOUT 60 TEST_FILTER "${_onscreen}" TEST_LIST zira_gl_onscreen_tests
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb" TIMEOUT 600 RUN_SERIAL TRUE LABELS desktop)
