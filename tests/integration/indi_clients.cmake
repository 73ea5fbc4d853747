# INDI's LX200 and DSC drivers (Debian's indi-bin) under indiserver, connected over TCP to
# `nebrulo --headless`'s LX200 and Basic Encoder ports (exit 77, skipped, without indi-bin).
add_executable(indi_clients_test ${CMAKE_CURRENT_LIST_DIR}/indi_clients_test.cpp)
target_link_libraries(indi_clients_test PRIVATE GTest::gtest)
target_compile_definitions(indi_clients_test PRIVATE NEBRULO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
set_target_properties(indi_clients_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(indi_clients_test nebrulo)
add_test(NAME indi_clients COMMAND indi_clients_test)
set_tests_properties(indi_clients PROPERTIES LABELS integration TIMEOUT 600 SKIP_RETURN_CODE 77)
