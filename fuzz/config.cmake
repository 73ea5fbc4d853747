# Fuzz targets of the configuration readers: the configuration file reader with the typed
# readers (whose number reader lives with the angle texts), and the Stellarium config.ini
# rewrite with the device list's version and the telescope list template. The library
# sources are built into each target so that the fuzzer sees their coverage.
foreach(target config_load config_stellarium)
    nebrulo_add_fuzz(fuzz_${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp
        ${CMAKE_SOURCE_DIR}/src/config/system_init.cpp
        ${fuzz_params_sources}
        LIBS Threads::Threads Qt6::Core)
endforeach()
