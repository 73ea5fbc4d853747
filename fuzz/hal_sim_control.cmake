# Fuzz target of the simulator's control language (the lines a client of the
# control port sends): the language and the mount model are built into the
# target so that the fuzzer sees their coverage; the simulator comes from its
# library.
nebrulo_add_fuzz(fuzz_hal_sim_control ${CMAKE_CURRENT_LIST_DIR}/hal_sim_control.cpp
    ${CMAKE_SOURCE_DIR}/src/hardware/sim_control.cpp
    ${CMAKE_SOURCE_DIR}/src/hardware/sim_mount.cpp
    LIBS nebrulo_hardware_qt)
