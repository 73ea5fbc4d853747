# Fuzz targets of what LX200 and encoder-box clients send: each protocol's session fed any
# bytes in any split. The codec sources are built into each target so that the fuzzer sees
# their coverage.
nebrulo_add_fuzz(fuzz_lx200 ${CMAKE_CURRENT_LIST_DIR}/lx200_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/src/link/lx200.cpp ${CMAKE_SOURCE_DIR}/src/link/protocol_session.cpp)
nebrulo_add_fuzz(fuzz_encoder_protocol ${CMAKE_CURRENT_LIST_DIR}/encoder_protocol_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/src/link/encoder_protocol.cpp ${CMAKE_SOURCE_DIR}/src/link/protocol_session.cpp)
