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
# The source rules check the core libraries as the build made them: their files and what they link.
if(TARGET test_settings)
  set(_lines "")
  foreach(_c ${ZIRA_CORE_LIBRARIES})
    string(APPEND _lines "${_c}\t$<JOIN:$<TARGET_PROPERTY:${_c},SOURCES>,|>\t$<JOIN:$<TARGET_PROPERTY:${_c},LINK_LIBRARIES>,|>\n")
  endforeach()
  set(_file ${CMAKE_BINARY_DIR}/tests/core_libraries.txt)
  file(GENERATE OUTPUT ${_file} CONTENT "${_lines}")
  get_target_property(_qt_includes Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
  list(FILTER _qt_includes INCLUDE REGEX "/QtCore$")
  list(GET _qt_includes 0 _qtcore)
  target_compile_definitions(test_settings PRIVATE ZIRA_CORE_LIBRARIES_FILE="${_file}" ZIRA_QTCORE_INCLUDE_DIR="${_qtcore}")
endif()
