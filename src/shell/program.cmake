# The program entry: start-up and shutdown of the windows, the pointing engine and
# the telescope server, and the headless mode. It links every window directly.
set(program_libraries nebrulo_main_view nebrulo_hardware_qt nebrulo_hid nebrulo_setup_view nebrulo_params_edit
    nebrulo_engine_qt nebrulo_engine nebrulo_link nebrulo_hardware nebrulo_config nebrulo_astro nebrulo_signals
    nebrulo_platform)

# The headless start-up, console and shared entry pieces: Qt Core, Network and D-Bus only.
# Libraries the headless mode needs are added to this list; none may link Qt Gui or Widgets
# (the test headless_libraries checks the executable).
set(headless_libraries nebrulo_observing_session nebrulo_hardware_qtcore nebrulo_hid nebrulo_setup_wizard nebrulo_ui_core
    nebrulo_engine_qt nebrulo_engine nebrulo_link nebrulo_hardware nebrulo_config nebrulo_astro nebrulo_signals
    nebrulo_platform)
add_library(nebrulo_headless_program STATIC ${CMAKE_CURRENT_LIST_DIR}/program.cpp
    ${CMAKE_CURRENT_LIST_DIR}/headless.cpp ${CMAKE_CURRENT_LIST_DIR}/console.cpp ${CMAKE_CURRENT_LIST_DIR}/console.h
    ${CMAKE_CURRENT_LIST_DIR}/headless.h ${CMAKE_CURRENT_LIST_DIR}/program.h
    ${CMAKE_CURRENT_LIST_DIR}/program_parts.h ${CMAKE_CURRENT_LIST_DIR}/observing_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web_link.cpp ${CMAKE_CURRENT_LIST_DIR}/web_link.h
    ${CMAKE_CURRENT_LIST_DIR}/settings_commands.cpp ${CMAKE_CURRENT_LIST_DIR}/settings_commands.h)
target_link_libraries(nebrulo_headless_program PUBLIC ${headless_libraries} Qt6::Core Qt6::Network)
# The web page's server: Qt Core, Network and WebSockets, no GUI or TLS library.
target_link_libraries(nebrulo_headless_program PUBLIC nebrulo_web nebrulo_params_rows)

# The desktop program: the windows over the same start-up.
add_library(nebrulo_program STATIC ${CMAKE_CURRENT_LIST_DIR}/desktop.cpp)
target_link_libraries(nebrulo_program PUBLIC nebrulo_headless_program ${program_libraries} Qt6::Widgets Qt6::Network)

add_executable(nebrulo ${CMAKE_CURRENT_LIST_DIR}/nebrulo_main.cpp)
target_link_libraries(nebrulo PRIVATE nebrulo_program)
add_dependencies(nebrulo nebrulo_data)

add_executable(nebrulo-headless ${CMAKE_CURRENT_LIST_DIR}/nebrulo_headless_main.cpp)
target_link_libraries(nebrulo-headless PRIVATE nebrulo_headless_program)
add_dependencies(nebrulo-headless nebrulo_data)
