# `make package`: a Debian package of Lumidex, made by CPack's DEB generator
# from this build's own install rules, so that whatever is installed is
# packaged too. Everything is installed under /usr through DESTDIR, as for
# `make install`: the install rules see the prefix the package will have (the
# autostart entry goes to /etc/xdg/autostart, the entries name /usr/bin).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumidex)
set(CPACK_PACKAGE_VENDOR ZelSoftware)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Lumidex developers <lumidex@zelsoftware.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find files by name in an instant")
set(CPACK_PACKAGE_DESCRIPTION [[Lumidex keeps an index of every folder and file on the computer's local
disks, rebuilds it in the background, keeps it up to date between rebuilds
and answers searches by name from it in an instant. It lives in the
notification area with a global hot key (Super+J).

lumidex-cli builds and searches the same index from the terminal.]])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs load decide the dependencies, as dpkg-shlibdeps
# reads them from the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Every install rule but the list of installed files that `make uninstall`
# reads: the package manager keeps its own.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")

# What a Debian package holds beyond the installed files: the copyright, the
# changelog, compressed manual pages and the list of configuration files.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageFiles.cmake)
set(CPACK_LUMIDEX_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_LUMIDEX_CONTROL_DIR ${PROJECT_BINARY_DIR}/package-control)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CPACK_LUMIDEX_CONTROL_DIR}/conffiles)
# The control files with the modes dpkg gives them, not those of the build.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
