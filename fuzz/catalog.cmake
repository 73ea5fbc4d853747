# Fuzz targets of the object database and the goto message: the catalogue list reader with
# searches over what it read, the search text alone over a small database, and the goto
# message reader. The sources under test are built into each target.
nebrulo_add_fuzz(fuzz_catalog_lists ${CMAKE_CURRENT_LIST_DIR}/catalog_lists.cpp
    ${CMAKE_SOURCE_DIR}/src/sky/catalog.cpp)
nebrulo_add_fuzz(fuzz_catalog_search ${CMAKE_CURRENT_LIST_DIR}/catalog_search.cpp
    ${CMAKE_SOURCE_DIR}/src/sky/catalog.cpp)
nebrulo_add_fuzz(fuzz_catalog_goto_message ${CMAKE_CURRENT_LIST_DIR}/catalog_goto_message.cpp
    ${CMAKE_SOURCE_DIR}/src/link/stellarium_protocol.cpp
    ${CMAKE_SOURCE_DIR}/src/astro/convert.cpp
    ${fuzz_platform_sources}
    LIBS Threads::Threads)
