# The program entry: start-up and shutdown of the windows, the pointing engine and
# the telescope server, and the headless mode. Windows that are not part of the
# tree yet are replaced by small stand-ins (NEBRULO_PROGRAM_STANDINS forces them all,
# to check that build).
option(NEBRULO_PROGRAM_STANDINS "Build the program entry with its stand-in windows only" OFF)
set(program_definitions)
set(program_libraries nebrulo_engine_qt nebrulo_engine nebrulo_link nebrulo_hardware nebrulo_config
    nebrulo_astro nebrulo_signals nebrulo_platform Qt6::Widgets Qt6::Network)
if(TARGET nebrulo_main_view AND NOT NEBRULO_PROGRAM_STANDINS)
    list(APPEND program_definitions NEBRULO_HAVE_MAIN_VIEW)
    list(APPEND program_libraries nebrulo_main_view)
endif()
if(TARGET nebrulo_hardware_qt AND EXISTS ${CMAKE_SOURCE_DIR}/src/hardware/dev_int.cpp
        AND NOT NEBRULO_PROGRAM_STANDINS)
    list(APPEND program_definitions NEBRULO_HAVE_DEV_INT)
    list(APPEND program_libraries nebrulo_hardware_qt)
endif()
if(TARGET nebrulo_hardware_qt AND EXISTS ${CMAKE_SOURCE_DIR}/src/hardware/simulator.cpp
        AND NOT NEBRULO_PROGRAM_STANDINS)
    list(APPEND program_definitions NEBRULO_HAVE_SIMULATOR)
    list(APPEND program_libraries nebrulo_hardware_qt)
endif()
if(TARGET nebrulo_setup_view AND NOT NEBRULO_PROGRAM_STANDINS)
    list(APPEND program_definitions NEBRULO_HAVE_SETUP_VIEW)
    list(APPEND program_libraries nebrulo_setup_view)
endif()
if(TARGET nebrulo_params_edit AND NOT NEBRULO_PROGRAM_STANDINS)
    list(APPEND program_definitions NEBRULO_HAVE_PARAMS_EDIT)
    list(APPEND program_libraries nebrulo_params_edit)
endif()

add_library(nebrulo_program STATIC ${CMAKE_CURRENT_LIST_DIR}/program.cpp ${CMAKE_CURRENT_LIST_DIR}/headless.cpp
    ${CMAKE_CURRENT_LIST_DIR}/headless.h ${CMAKE_CURRENT_LIST_DIR}/program.h
    ${CMAKE_CURRENT_LIST_DIR}/program_parts.h)
target_compile_definitions(nebrulo_program PUBLIC ${program_definitions})
target_link_libraries(nebrulo_program PUBLIC ${program_libraries})

add_executable(nebrulo ${CMAKE_CURRENT_LIST_DIR}/nebrulo_main.cpp)
target_link_libraries(nebrulo PRIVATE nebrulo_program)
add_dependencies(nebrulo nebrulo_data)
