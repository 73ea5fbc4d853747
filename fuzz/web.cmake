# Fuzz target of what a browser (or anything else) sends to the web server: raw HTTP
# requests, WebSocket handshakes and frames, against a live server on loopback, and the
# pages' messages on their own. The server's sources are built into the target.
find_package(Qt6 REQUIRED COMPONENTS WebSockets)
nebrulo_add_fuzz(fuzz_web_input ${CMAKE_CURRENT_LIST_DIR}/web_input.cpp
    ${CMAKE_SOURCE_DIR}/src/web/web_server.cpp ${CMAKE_SOURCE_DIR}/src/web/web_access.cpp
    ${CMAKE_SOURCE_DIR}/src/web/http_request.cpp
    ${CMAKE_SOURCE_DIR}/src/web/page/web_pages.qrc
    LIBS nebrulo_link nebrulo_config nebrulo_platform Qt6::Core Qt6::Network Qt6::WebSockets)
set_target_properties(fuzz_web_input PROPERTIES AUTORCC ON AUTOMOC ON)
