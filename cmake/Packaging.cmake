# `make package` (cpack in the build folder): one Debian package, zlk, of everything that
# `cmake --install` installs. Its dependencies are computed by dpkg-shlibdeps from the programs.
set(ZLK_PACKAGE_MAINTAINER "Norvane Technologies <packages@norvane.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zlk)
set(CPACK_PACKAGE_VENDOR "Norvane Technologies")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZLK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console for a fleet of IP PBXs and voice gateways")
# Debian shows the description as is: lines of at most 80 columns, "." for an empty one.
set(CPACK_PACKAGE_DESCRIPTION
    "The JT-Tavrel Configuration Console manages a fleet of IP PBXs and voice
gateways through their web interfaces. An administrator keeps the list of
devices in a workspace (a .zlk file) and, for every checked device at once,
pushes configuration files and firmware, backs up and restores the
configuration, uploads language packs, company branding and attendant
scenarios, and reboots. A worker per device polls its status and mails the
administrator when a device stays down or comes back.
.
This package holds the desktop console zlk, its headless companion zlkctl for
scripts, and zlk-devsim, a simulated fleet on 127.0.0.1 for trying both.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
