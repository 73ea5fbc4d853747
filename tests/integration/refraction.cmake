# Refraction through the whole program: the simulator's sky lifts the stars as the air does,
# and alignment on two stars finds a third, low one (ERFA, the independent reference, gives
# the stars' directions).
pkg_check_modules(ERFA REQUIRED IMPORTED_TARGET erfa)
nebrulo_add_test(refraction_test ${CMAKE_CURRENT_LIST_DIR}/refraction_test.cpp LIBS PkgConfig::ERFA)
add_dependencies(refraction_test nebrulo)
# Real Stellarium under Xvfb draws the telescope on the star the simulated tube shows through
# the air, not on the lifted image (skipped when stellarium or Xvfb is missing).
add_test(NAME refraction_stellarium
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/refraction_stellarium.sh $<TARGET_FILE:nebrulo> --headless)
set_tests_properties(refraction_stellarium PROPERTIES LABELS integration TIMEOUT 200 SKIP_RETURN_CODE 77)
