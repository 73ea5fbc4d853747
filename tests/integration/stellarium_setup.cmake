# Debian's Stellarium under Xvfb loads the telescope list that this program's start-up
# writes into a fresh user folder.
add_executable(stellarium_setup_test ${CMAKE_CURRENT_LIST_DIR}/stellarium_setup_test.cpp)
target_link_libraries(stellarium_setup_test PRIVATE nebrulo_config GTest::gtest GTest::gtest_main)
target_compile_definitions(stellarium_setup_test PRIVATE NEBRULO_DATA_DIR="${CMAKE_SOURCE_DIR}/data")
set_target_properties(stellarium_setup_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_test(NAME stellarium_setup COMMAND stellarium_setup_test)
set_tests_properties(stellarium_setup PROPERTIES LABELS integration TIMEOUT 150)
