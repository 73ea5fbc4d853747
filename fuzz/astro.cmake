# Fuzz targets of the astronomy readers: the planet element file reader with the position
# computation, and the angle text readers DegToReal and HourToReal. The sources under test
# are built into each target so that the fuzzer sees their coverage.
foreach(target astro_elements astro_angles)
    nebrulo_add_fuzz(fuzz_${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp
        ${CMAKE_SOURCE_DIR}/src/astro/convert.cpp
        ${CMAKE_SOURCE_DIR}/src/astro/planets.cpp
        ${fuzz_platform_sources}
        LIBS Threads::Threads)
endforeach()
