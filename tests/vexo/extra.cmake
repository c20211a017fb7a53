# The reconstruction library's tests (included by tests/CMakeLists.txt; paths relative to tests/).
set(_vx ${CMAKE_CURRENT_SOURCE_DIR}/vexo)

# Against the shipped shared library: conventions, the phantom model, resampling. Each test is a ctest entry of
# its own.
add_executable(test_vexo ${_vx}/api_test.cpp ${_vx}/phantom_test.cpp ${_vx}/resample_test.cpp ${_vx}/vexo_fixture.cpp
  ${_vx}/vexo_fixture.h ${CMAKE_SOURCE_DIR}/platform/phantom.cpp)
target_link_libraries(test_vexo PRIVATE vexo GTest::gtest_main)
set_target_properties(test_vexo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC OFF)
gtest_discover_tests(test_vexo DISCOVERY_TIMEOUT 60)

# What the reconstruction makes of phantom data and of the independent forward model's matrices: minutes of
# dense float arithmetic in the library, where AddressSanitizer and UndefinedBehaviorSanitizer find nothing the
# sanitized programs above and beside (the conventions, the threads, the wrapper) do not, and multiply the
# time. So this program and a copy of the library it links are built without them, the library as it ships
# (-O3) and the tests at -O2, whatever the build's sanitizer and optimisation options; the float rules stay
# (no contraction, no fast-math). Each test is a ctest entry of its own, so none runs for minutes: each builds
# the library's operator it needs and reconstructs its fixtures itself.
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
set(_plain_options -ffp-contract=off -fno-fast-math -Wall -Wextra -Wno-unused-parameter)
add_library(vexo_plain STATIC ${CMAKE_SOURCE_DIR}/platform/vexo/vexo.cpp ${CMAKE_SOURCE_DIR}/platform/vexo/vexo_core.cpp
  ${CMAKE_SOURCE_DIR}/platform/vexo/vexo_inverse.cpp)
target_compile_definitions(vexo_plain PRIVATE VEXO_BUILDING)
target_link_libraries(vexo_plain PUBLIC Threads::Threads PRIVATE Eigen3::Eigen)
set_target_properties(vexo_plain PROPERTIES AUTOMOC OFF COMPILE_OPTIONS "${_plain_options};-O3")
add_executable(test_vexo_numerics ${_vx}/reconstruction_test.cpp ${_vx}/quality_test.cpp ${_vx}/vexo_fixture.cpp
  ${_vx}/vexo_fixture.h ${CMAKE_SOURCE_DIR}/platform/phantom.cpp)
target_link_libraries(test_vexo_numerics PRIVATE vexo_plain GTest::gtest_main ZLIB::ZLIB)
# Raw matrices of the independent forward model (tools/make_fdm_fixture --quality-set).
target_compile_definitions(test_vexo_numerics PRIVATE ZIRA_VEXO_FIXTURES="${_vx}/fixtures")
set_target_properties(test_vexo_numerics PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC OFF
  COMPILE_OPTIONS "${_plain_options};-O2" LINK_OPTIONS "")
# The longest entries of the suite: started first.
gtest_discover_tests(test_vexo_numerics DISCOVERY_TIMEOUT 60 PROPERTIES COST 100)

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
