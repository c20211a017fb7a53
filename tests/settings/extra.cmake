# Widget tests of the settings folder drive forms with QTest.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(test_settings PRIVATE Qt6::Test)
