# The test helpers' loopback ports: no port is handed out twice while the test that took
# it runs, in one test program or in suites run side by side.
nebrulo_add_test(free_port_test ${CMAKE_CURRENT_LIST_DIR}/free_port_test.cpp)
