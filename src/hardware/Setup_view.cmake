# The setup wizard's state machine and the console's wizard without a window (Qt Core).
add_library(nebrulo_setup_wizard STATIC ${CMAKE_CURRENT_LIST_DIR}/setup_steps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setup_steps.h ${CMAKE_CURRENT_LIST_DIR}/setup_wizard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setup_wizard.h)
target_link_libraries(nebrulo_setup_wizard PUBLIC nebrulo_engine nebrulo_hardware nebrulo_config nebrulo_ui_core
    Qt6::Core)
# The setup wizard (Qt window over the state machine); reaches the hardware through the
# pointing engine's entry points.
add_library(nebrulo_setup_view STATIC ${CMAKE_CURRENT_LIST_DIR}/Setup_view.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Setup_view.h)
target_link_libraries(nebrulo_setup_view PUBLIC nebrulo_setup_wizard nebrulo_engine nebrulo_hardware nebrulo_config nebrulo_ui
    Qt6::Widgets)
