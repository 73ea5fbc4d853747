# Refraction through the whole program: the simulator's sky lifts the stars as the air does,
# and alignment on two stars finds a third, low one (ERFA, the independent reference, gives
# the stars' directions).
pkg_check_modules(ERFA REQUIRED IMPORTED_TARGET erfa)
nebrulo_add_test(refraction_test ${CMAKE_CURRENT_LIST_DIR}/refraction_test.cpp LIBS PkgConfig::ERFA)
add_dependencies(refraction_test nebrulo)
