# The parameter editor window (Qt): rows built from the parameter table, one tab per
# visible section, commit and save with backups.
add_library(nebrulo_params_edit STATIC ${CMAKE_CURRENT_LIST_DIR}/params_edit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/params_edit.h)
target_link_libraries(nebrulo_params_edit PUBLIC nebrulo_config nebrulo_ui nebrulo_platform Qt6::Widgets)
