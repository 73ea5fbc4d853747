# Fuzz targets of the main window's outside input: the language file reader with the
# caption lookup, and the WAV reader of the Sun warning sound. The sources under test are
# built into each target so that the fuzzer sees their coverage.
add_executable(fuzz_language ${CMAKE_CURRENT_LIST_DIR}/language_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/src/ui/language.cpp
    ${CMAKE_SOURCE_DIR}/src/config/params.cpp
    ${CMAKE_SOURCE_DIR}/src/astro/planets.cpp
    ${CMAKE_SOURCE_DIR}/src/astro/convert.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/platform.cpp)
target_link_libraries(fuzz_language PRIVATE Threads::Threads)

if(TARGET nebrulo_ui AND TARGET nebrulo_config)
    add_executable(fuzz_wav ${CMAKE_CURRENT_LIST_DIR}/wav_fuzz.cpp ${CMAKE_SOURCE_DIR}/src/shell/main_view.cpp
        ${CMAKE_SOURCE_DIR}/src/shell/main_view.h)
    target_link_libraries(fuzz_wav PRIVATE nebrulo_ui nebrulo_ui_core nebrulo_config nebrulo_astro nebrulo_signals
        nebrulo_platform Qt6::Widgets)
endif()

foreach(target fuzz_language fuzz_wav)
    if(TARGET ${target})
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    endif()
endforeach()
