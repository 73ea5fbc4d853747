# Encoder hardware core (plain C++): encoder state, box messages, reading,
# calibration, the Bluetooth link watcher and the Bluetooth link over a descriptor.
pkg_check_modules(BLUEZ REQUIRED IMPORTED_TARGET bluez)
add_library(nebrulo_hardware STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/hal.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/encoder_box.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bt_link.cpp)
target_link_libraries(nebrulo_hardware PUBLIC nebrulo_config nebrulo_astro nebrulo_signals nebrulo_platform
    PkgConfig::BLUEZ Threads::Threads)

# The simulated telescope mount (standard library only), also used by tests and
# benchmarks to make mounts of their own.
add_library(nebrulo_sim_mount STATIC ${CMAKE_CURRENT_SOURCE_DIR}/sim_mount.cpp)
target_include_directories(nebrulo_sim_mount PUBLIC ${CMAKE_SOURCE_DIR}/src)

# The Qt side: BlueZ over D-Bus, the device connection and the box simulator with its
# control port (Qt Core, D-Bus and Network: what the headless program links), and on top
# of them the device connection window and the simulator's window (Qt Widgets).
# Basic Encoder boxes on a serial device: Qt's serial port module (qt6-serialport-dev).
find_package(Qt6 REQUIRED COMPONENTS SerialPort)
add_library(nebrulo_hardware_qtcore STATIC bluez.cpp dev_connection.cpp simulator.cpp sim_control.cpp
    sim_control_server.cpp basic_encoder_box.cpp basic_serial_transport.cpp sim_basic_faces.cpp serial_watch.cpp)
target_link_libraries(nebrulo_hardware_qtcore PUBLIC nebrulo_hardware nebrulo_sim_mount nebrulo_hid nebrulo_hid_fake
    nebrulo_ui_core Qt6::Core Qt6::DBus Qt6::Network Qt6::SerialPort)
# A serial box's device appearing and going: udev's tty events (libudev-dev).
pkg_check_modules(SERIAL_UDEV REQUIRED IMPORTED_TARGET libudev)
target_link_libraries(nebrulo_hardware_qtcore PRIVATE PkgConfig::SERIAL_UDEV)
add_library(nebrulo_hardware_qt STATIC dev_int.cpp simulator_window.cpp)
target_link_libraries(nebrulo_hardware_qt PUBLIC nebrulo_hardware_qtcore nebrulo_ui Qt6::Core Qt6::Gui Qt6::Widgets)
