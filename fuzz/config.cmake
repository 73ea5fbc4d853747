# Fuzz targets of the configuration readers: the configuration file reader with the typed
# readers, and the Stellarium config.ini rewrite with the device list's version and the
# telescope list template. The library sources are built into each target so that the
# fuzzer sees their coverage.
set(nebrulo_fuzz_config_sources
    ${CMAKE_SOURCE_DIR}/src/config/params.cpp
    ${CMAKE_SOURCE_DIR}/src/config/system_init.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/platform.cpp)
foreach(target config_load config_stellarium)
    add_executable(fuzz_${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp ${nebrulo_fuzz_config_sources})
    target_compile_options(fuzz_${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(fuzz_${target} PRIVATE Threads::Threads)
endforeach()
