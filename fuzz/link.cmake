# Fuzz target of what planetarium clients send to the telescope server: the 20-byte
# discard under arbitrary pieces, orderly closes and resets, against a live server on
# loopback. The server's sources are built into the target so that the fuzzer sees them.
nebrulo_add_fuzz(fuzz_link_input ${CMAKE_CURRENT_LIST_DIR}/link_input.cpp
    ${CMAKE_SOURCE_DIR}/src/link/IPConnect.cpp ${CMAKE_SOURCE_DIR}/src/config/params.cpp
    ${CMAKE_SOURCE_DIR}/src/link/client_addresses.cpp ${CMAKE_SOURCE_DIR}/src/link/server_protocols.cpp
    ${CMAKE_SOURCE_DIR}/src/link/tcp_client_list.cpp ${CMAKE_SOURCE_DIR}/src/link/tcp_connection.cpp
    ${CMAKE_SOURCE_DIR}/src/link/fan_out.cpp ${CMAKE_SOURCE_DIR}/src/link/tcp_port_status.cpp
    ${CMAKE_SOURCE_DIR}/src/link/tcp_server_thread.cpp
    ${CMAKE_SOURCE_DIR}/src/astro/convert.cpp
    LIBS nebrulo_link_protocols nebrulo_signals nebrulo_platform Qt6::Core Qt6::Network Threads::Threads)

# Fuzz target of the reader of "TCP_Clients", the list of addresses allowed to connect.
nebrulo_add_fuzz(fuzz_link_addresses ${CMAKE_CURRENT_LIST_DIR}/link_addresses.cpp
    ${CMAKE_SOURCE_DIR}/src/link/client_addresses.cpp)
