# Fuzz targets of what the encoder box sends: a USB report decoded into the
# encoder state, the Bluetooth configuration reply and the Bluetooth position
# reply. Any bytes of any length; a malformed message leaves the stored counts
# and flags untouched. The hardware sources are built into each target so that
# the fuzzer sees their coverage.
foreach(target hal_usb_report hal_config_reply hal_position_reply)
    nebrulo_add_fuzz(fuzz_${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp
        ${CMAKE_SOURCE_DIR}/src/hardware/hal.cpp
        ${CMAKE_SOURCE_DIR}/src/hardware/bt_link.cpp
        ${CMAKE_SOURCE_DIR}/src/hardware/encoder_box.cpp
        LIBS nebrulo_config nebrulo_astro nebrulo_signals nebrulo_platform bluetooth Threads::Threads)
endforeach()
