# The parameter editor window (Qt): rows built from the parameter table, one tab per
# visible section, commit and save with backups.
# The rows' rules and texts without the window (plain C++), for the console's settings too.
add_library(nebrulo_params_rows STATIC ${CMAKE_CURRENT_LIST_DIR}/params_rows.cpp ${CMAKE_CURRENT_LIST_DIR}/params_rows.h)
target_link_libraries(nebrulo_params_rows PUBLIC nebrulo_config nebrulo_ui_core nebrulo_platform
    nebrulo_client_addresses)
add_library(nebrulo_params_edit STATIC ${CMAKE_CURRENT_LIST_DIR}/params_edit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/params_edit.h)
target_link_libraries(nebrulo_params_edit PUBLIC nebrulo_params_rows nebrulo_config nebrulo_ui nebrulo_platform Qt6::Widgets)
