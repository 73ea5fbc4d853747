# Fuzz targets of the observing lists: the list file reader (CSV, .skylist, text) over a
# small database, the coordinate fields and the filter arguments of tonight and nearby.
nebrulo_add_fuzz(fuzz_observing_lists ${CMAKE_CURRENT_LIST_DIR}/observing_lists.cpp
    ${CMAKE_SOURCE_DIR}/src/sky/observing_list.cpp ${CMAKE_SOURCE_DIR}/src/sky/catalog.cpp)
nebrulo_add_fuzz(fuzz_observing_filters ${CMAKE_CURRENT_LIST_DIR}/observing_filters.cpp
    ${CMAKE_SOURCE_DIR}/src/sky/tonight.cpp ${CMAKE_SOURCE_DIR}/src/sky/observing.cpp
    ${CMAKE_SOURCE_DIR}/src/sky/body_magnitude.cpp
    ${CMAKE_SOURCE_DIR}/src/sky/constellation.cpp ${CMAKE_SOURCE_DIR}/src/sky/catalog.cpp
    LIBS nebrulo_sky_places nebrulo_sky_guidance nebrulo_astro)
