# Real Stellarium under Xvfb on the LX200 serial face: its direct LX200 connection follows
# `nebrulo --headless` and its slew sets the target (skipped when stellarium or Xvfb is
# missing).
add_test(NAME stellarium_serial
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/stellarium_serial.sh $<TARGET_FILE:nebrulo> --headless)
set_tests_properties(stellarium_serial PROPERTIES LABELS integration TIMEOUT 200 SKIP_RETURN_CODE 77)
