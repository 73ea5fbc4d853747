# The HID component (enumerator, device, read thread, data port), its hidapi
# backend with the udev hot-plug watch, and the in-process test double.
pkg_check_modules(HIDAPI_HIDRAW REQUIRED IMPORTED_TARGET hidapi-hidraw)
pkg_check_modules(LIBUDEV REQUIRED IMPORTED_TARGET libudev)

# Readers of device bytes: plain C++, also built into the fuzz targets.
add_library(nebrulo_hid_report STATIC ${CMAKE_CURRENT_LIST_DIR}/hid_report.cpp)

add_library(nebrulo_hid STATIC
    ${CMAKE_CURRENT_LIST_DIR}/HidDevices.h
    ${CMAKE_CURRENT_LIST_DIR}/HidDevices.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hid_backend.h
    ${CMAKE_CURRENT_LIST_DIR}/hid_backend_hidapi.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hid_read_wait.cpp ${CMAKE_CURRENT_LIST_DIR}/hid_read_wait.h)
target_link_libraries(nebrulo_hid PUBLIC Qt6::Core nebrulo_platform nebrulo_hid_report Threads::Threads
    PRIVATE PkgConfig::HIDAPI_HIDRAW PkgConfig::LIBUDEV)

# The double: devices plugged, reports injected and writes captured by calls.
add_library(nebrulo_hid_fake STATIC
    ${CMAKE_CURRENT_LIST_DIR}/hid_backend_fake.h
    ${CMAKE_CURRENT_LIST_DIR}/hid_backend_fake.cpp)
target_link_libraries(nebrulo_hid_fake PUBLIC nebrulo_hid)
