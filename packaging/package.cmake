# The Debian package (make deb): both programs, the data files in /usr/share/nebrulo/, the
# udev rule, the desktop entry with its icon, the manual pages, the system service and the
# maintainer scripts that make its user. Dependencies come from the linked libraries
# (dpkg-shlibdeps).
set(packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
set(NEBRULO_VERSION ${PROJECT_VERSION})

install(TARGETS nebrulo-headless RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages and the changelog (of a native package), compressed as Debian keeps them.
set(packaging_gz)
foreach(page nebrulo.1 nebrulo-headless.1 changelog)
    configure_file(${packaging_dir}/${page} ${packaging_out}/${page} @ONLY)
    set(gz_name ${page}.gz)
    add_custom_command(OUTPUT ${packaging_out}/${gz_name}
        COMMAND gzip -9nc ${packaging_out}/${page} > ${packaging_out}/${gz_name}
        DEPENDS ${packaging_out}/${page} VERBATIM)
    list(APPEND packaging_gz ${packaging_out}/${gz_name})
endforeach()
add_custom_command(OUTPUT ${packaging_out}/README.md.gz
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/README.md > ${packaging_out}/README.md.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/README.md VERBATIM)
add_custom_target(nebrulo_package_files ALL DEPENDS ${packaging_gz} ${packaging_out}/README.md.gz)

install(FILES ${packaging_out}/nebrulo.1.gz ${packaging_out}/nebrulo-headless.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging_out}/changelog.gz ${packaging_dir}/copyright ${packaging_out}/README.md.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/nebrulo)
install(FILES ${CMAKE_SOURCE_DIR}/data/nebrulo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${packaging_dir}/nebrulo.service DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nebrulo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pointing aid for push-to telescopes with axis encoders")
# The extended description (CPack indents its lines and marks the empty one).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Nebrulo reads the two axis counts of an encoder box on a hand-pushed telescope
mount (USB HID or Bluetooth), turns them into right ascension and declination,
warns near the Sun, guides the observer to targets, keeps a star alignment and
serves the position to planetarium programs such as Stellarium (Stellarium's
binary protocol, LX200, Basic Encoder).

The package holds the desktop program, the lean headless program for a small
computer on the mount, and a system service that runs the headless program at
boot as a user of its own.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Nebrulo developers <nebrulo@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Besides the linked libraries: the service's user, and Qt's SQLite driver (a plugin the
# observation log loads at run time, which dpkg-shlibdeps cannot see).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "stellarium, gpsd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${packaging_dir}/postinst ${packaging_dir}/prerm ${packaging_dir}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES ON)
# The tree builds tests and benchmarks that are not installed.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
