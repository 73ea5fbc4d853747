# The main window (Qt) with the Sun warning sound. Qt Multimedia plays the sound; without
# it the program builds and the warning is silent.
find_package(Qt6 QUIET COMPONENTS Multimedia)
# The WAV reader of the Sun warning sound: plain C++.
add_library(nebrulo_wav STATIC ${CMAKE_CURRENT_LIST_DIR}/wav.cpp ${CMAKE_CURRENT_LIST_DIR}/wav.h)
add_library(nebrulo_main_view STATIC ${CMAKE_CURRENT_LIST_DIR}/main_view.cpp ${CMAKE_CURRENT_LIST_DIR}/main_view.h
    ${CMAKE_CURRENT_LIST_DIR}/target_panel.cpp ${CMAKE_CURRENT_LIST_DIR}/target_panel.h
    ${CMAKE_CURRENT_LIST_DIR}/status_panel.cpp ${CMAKE_CURRENT_LIST_DIR}/status_panel.h
    ${CMAKE_CURRENT_LIST_DIR}/align_view.cpp ${CMAKE_CURRENT_LIST_DIR}/align_view.h
    ${CMAKE_CURRENT_LIST_DIR}/tonight_panel.cpp ${CMAKE_CURRENT_LIST_DIR}/tonight_panel.h)
target_link_libraries(nebrulo_main_view PUBLIC nebrulo_observing_session nebrulo_wav nebrulo_ui nebrulo_ui_core nebrulo_engine nebrulo_config nebrulo_astro
    nebrulo_signals nebrulo_platform Qt6::Widgets)
if(Qt6Multimedia_FOUND)
    target_link_libraries(nebrulo_main_view PRIVATE Qt6::Multimedia)
    target_compile_definitions(nebrulo_main_view PRIVATE NEBRULO_HAVE_MULTIMEDIA)
endif()
