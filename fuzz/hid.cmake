# Fuzz target of what a USB HID device sends: the read thread's transfer split, the
# decoding of a report into the encoder state, and the report-descriptor scan. The
# sources under test are built into the target so that the fuzzer sees their coverage.
if(TARGET nebrulo_config AND TARGET nebrulo_astro AND TARGET nebrulo_signals AND TARGET nebrulo_platform)
    add_executable(fuzz_hid_report ${CMAKE_CURRENT_LIST_DIR}/hid_report.cpp
        ${CMAKE_SOURCE_DIR}/src/hardware/hid_report.cpp
        ${CMAKE_SOURCE_DIR}/src/hardware/hal.cpp
        ${CMAKE_SOURCE_DIR}/src/hardware/bt_link.cpp)
    target_compile_options(fuzz_hid_report PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_hid_report PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(fuzz_hid_report PRIVATE nebrulo_config nebrulo_astro nebrulo_signals nebrulo_platform
        bluetooth Threads::Threads)
endif()
