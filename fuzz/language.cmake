# Fuzz targets of the main window's outside input: the language file reader with the
# caption lookup, and the WAV reader of the Sun warning sound (a plain module of its own). The sources under test are
# built into each target so that the fuzzer sees their coverage.
nebrulo_add_fuzz(fuzz_language ${CMAKE_CURRENT_LIST_DIR}/language_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/src/ui/language.cpp
    ${CMAKE_SOURCE_DIR}/src/astro/planets.cpp
    ${fuzz_params_sources}
    LIBS Threads::Threads Qt6::Core)

nebrulo_add_fuzz(fuzz_wav ${CMAKE_CURRENT_LIST_DIR}/wav_fuzz.cpp ${CMAKE_SOURCE_DIR}/src/shell/wav.cpp)
