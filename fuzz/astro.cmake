# Fuzz targets of the astronomy readers: the planet element file reader with the position
# computation, and the angle text readers DegToReal and HourToReal. The sources under test
# are built into each target so that the fuzzer sees their coverage.
foreach(target astro_elements astro_angles)
    nebrulo_add_fuzz(fuzz_${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp
        ${CMAKE_SOURCE_DIR}/src/astro/convert.cpp
        ${CMAKE_SOURCE_DIR}/src/astro/planets.cpp
        ${CMAKE_SOURCE_DIR}/src/platform/platform.cpp
        ${CMAKE_SOURCE_DIR}/src/platform/system_posix.cpp
        ${CMAKE_SOURCE_DIR}/src/platform/files_posix.cpp
        LIBS Threads::Threads)
endforeach()
