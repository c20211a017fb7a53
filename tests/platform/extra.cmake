# Language-module fixtures: small resource-only PE modules built from tests/platform/fixtures/language.rc
# with binutils-mingw-w64 (windres + ld), in several variants.
find_program(ZIRA_WINDRES64 x86_64-w64-mingw32-windres REQUIRED)
find_program(ZIRA_LD64 x86_64-w64-mingw32-ld REQUIRED)
find_program(ZIRA_WINDRES32 i686-w64-mingw32-windres REQUIRED)
find_program(ZIRA_LD32 i686-w64-mingw32-ld REQUIRED)
set(ZIRA_FIXTURE_DIR ${CMAKE_BINARY_DIR}/tests/fixtures)
set(_rc ${CMAKE_CURRENT_SOURCE_DIR}/platform/fixtures/language.rc)
set(_fixtures)

function(zira_language_fixture name bits)
  if(bits EQUAL 32)
    set(_windres ${ZIRA_WINDRES32})
    set(_ld ${ZIRA_LD32})
  else()
    set(_windres ${ZIRA_WINDRES64})
    set(_ld ${ZIRA_LD64})
  endif()
  set(_obj ${ZIRA_FIXTURE_DIR}/${name}.o)
  set(_dll ${ZIRA_FIXTURE_DIR}/${name}.dll)
  add_custom_command(OUTPUT ${_dll}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZIRA_FIXTURE_DIR}
    COMMAND ${_windres} --preprocessor=cpp -c 65001 ${ARGN} -i ${_rc} -o ${_obj}
    COMMAND ${_ld} --dll -nostdlib -e 0 --no-insert-timestamp -s -o ${_dll} ${_obj}
    DEPENDS ${_rc} VERBATIM)
  set(_fixtures ${_fixtures} ${_dll} PARENT_SCOPE)
endfunction()

# Accepted: same version as the program up to the build number, with "BASE".
zira_language_fixture(lang_ok 64 -DWITH_BASE -DWITH_VERSION -DWITH_VERSION_TEXT -DLANG_VERSION=5,6,0,9 -DLANG_VERSION_TEXT=5.6.0.9)
# The same as a 32-bit module, version only in the fixed file version.
zira_language_fixture(lang_ok32 32 -DWITH_BASE -DWITH_VERSION -DLANG_VERSION=5,6,0,3)
zira_language_fixture(lang_nobase 64 -DWITH_VERSION -DWITH_VERSION_TEXT -DLANG_VERSION=5,6,0,0 -DLANG_VERSION_TEXT=5.6.0.0)
zira_language_fixture(lang_otherversion 64 -DWITH_BASE -DWITH_VERSION -DWITH_VERSION_TEXT -DLANG_VERSION=5,7,0,0 -DLANG_VERSION_TEXT=5.7.0.0)
zira_language_fixture(lang_noversion 64 -DWITH_BASE)

add_custom_target(zira_language_fixtures ALL DEPENDS ${_fixtures})
foreach(_t test_platform test_settings test_core)
  if(TARGET ${_t})
    add_dependencies(${_t} zira_language_fixtures)
    target_compile_definitions(${_t} PRIVATE ZIRA_FIXTURE_DIR="${ZIRA_FIXTURE_DIR}")
  endif()
endforeach()

# The independent forward model (its own library: the programs never link the solver). The tests of the X
# connection wait for the X server's events with Qt Test.
find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET test_platform)
  target_link_libraries(test_platform PRIVATE zira_phantom_fdm Qt6::Test)
endif()
