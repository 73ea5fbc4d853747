# Fuzz targets of the astronomy readers: the planet element file reader with the position
# computation, and the angle text readers DegToReal and HourToReal. The sources under test
# are built into each target so that the fuzzer sees their coverage.
set(nebrulo_fuzz_astro_sources
    ${CMAKE_SOURCE_DIR}/src/astro/convert.cpp
    ${CMAKE_SOURCE_DIR}/src/astro/planets.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/platform.cpp)
foreach(target astro_elements astro_angles)
    add_executable(fuzz_${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp ${nebrulo_fuzz_astro_sources})
    target_compile_options(fuzz_${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(fuzz_${target} PRIVATE Threads::Threads)
endforeach()
