# The observing session of the console and the desktop (details, tonight, nearby, the
# observing lists) and the observation log in SQLite (Qt's SQL module). The console's
# event texts (console.cpp) come along, for the desktop's panel uses the same replies.
find_package(Qt6 REQUIRED COMPONENTS Sql)
add_library(nebrulo_observing_session STATIC ${CMAKE_CURRENT_LIST_DIR}/observing_session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/observation_log.cpp ${CMAKE_CURRENT_LIST_DIR}/console.cpp)
target_link_libraries(nebrulo_observing_session PUBLIC nebrulo_sky_tonight nebrulo_sky_observing_list
    nebrulo_engine nebrulo_config nebrulo_astro nebrulo_platform Qt6::Core Qt6::Sql)
