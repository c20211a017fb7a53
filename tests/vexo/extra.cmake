# The reconstruction library's tests (included by tests/CMakeLists.txt; paths relative to tests/).
set(_vx ${CMAKE_CURRENT_SOURCE_DIR}/vexo)

# Against the shipped shared library: conventions, reconstruction of phantom data, resampling.
add_executable(test_vexo ${_vx}/api_test.cpp ${_vx}/phantom_test.cpp ${_vx}/reconstruction_test.cpp ${_vx}/resample_test.cpp
  ${_vx}/quality_test.cpp ${_vx}/vexo_fixture.cpp ${_vx}/vexo_fixture.h ${CMAKE_SOURCE_DIR}/platform/phantom.cpp)
target_link_libraries(test_vexo PRIVATE vexo GTest::gtest_main ZLIB::ZLIB)
# Raw matrices of the independent forward model (tools/make_fdm_fixture --quality-set).
target_compile_definitions(test_vexo PRIVATE ZIRA_VEXO_FIXTURES="${_vx}/fixtures")
set_target_properties(test_vexo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC OFF)
# One process for the whole program: the library keeps its operators process-wide, so the tests share
# the few they need (one per set of usable electrodes and variant) and each fixture is reconstructed
# once. Started first, being the longest test program.
add_test(NAME VexoLibrary COMMAND test_vexo)
set_tests_properties(VexoLibrary PROPERTIES COST 1000)

# The wrapper of the programs and the test hooks: the test build of the library, linked before the rest.
add_executable(test_vexo_hooks ${_vx}/wrapper_test.cpp)
target_link_libraries(test_vexo_hooks PRIVATE vexo_testing zira_test_main)
set_target_properties(test_vexo_hooks PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
gtest_discover_tests(test_vexo_hooks DISCOVERY_TIMEOUT 60)

# Threads (also run under ThreadSanitizer by scripts/test.d/vexo_tsan.sh).
add_executable(test_vexo_threads ${_vx}/threads_main.cpp ${CMAKE_SOURCE_DIR}/platform/phantom.cpp)
target_link_libraries(test_vexo_threads PRIVATE vexo Threads::Threads)
set_target_properties(test_vexo_threads PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC OFF)
add_test(NAME VexoThreads COMMAND test_vexo_threads)

# A C program compiled against the public header alone.
add_executable(test_vexo_c ${_vx}/c_program.c)
target_link_libraries(test_vexo_c PRIVATE vexo m)
set_target_properties(test_vexo_c PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC OFF
  C_STANDARD 11 C_EXTENSIONS OFF)
add_test(NAME VexoCProgram COMMAND test_vexo_c)

# Only the 13 calls are exported.
add_test(NAME VexoExports COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:vexo> -DNM=${CMAKE_NM}
  -P ${_vx}/check_exports.cmake)
