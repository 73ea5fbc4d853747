# Fuzz target of what a USB HID device sends: the read thread's transfer split, the
# decoding of a report into the encoder state, and the report-descriptor scan. The
# sources under test are built into the target so that the fuzzer sees their coverage.
nebrulo_add_fuzz(fuzz_hid_report ${CMAKE_CURRENT_LIST_DIR}/hid_report.cpp
    ${CMAKE_SOURCE_DIR}/src/hardware/hid_report.cpp
    ${CMAKE_SOURCE_DIR}/src/hardware/hal.cpp
    ${CMAKE_SOURCE_DIR}/src/hardware/bt_link.cpp
    ${CMAKE_SOURCE_DIR}/src/hardware/encoder_box.cpp
    LIBS nebrulo_config nebrulo_astro nebrulo_signals nebrulo_platform bluetooth Threads::Threads)
