# The Debian package: `cmake --build <dir> --target package` writes
# datacourier_<version>_<arch>.deb into the build folder. Included last from
# the top-level CMakeLists.txt, so every target it asks about exists by then.

include(GNUInstallDirs)

set(DATACOURIER_PACKAGE_MAINTAINER "DataCourier developers <datacourier@example.com>"
    CACHE STRING "Name <address> of whoever answers for the Debian package")

set(_pkg_src ${CMAKE_SOURCE_DIR}/packaging)
set(_pkg_out ${CMAKE_BINARY_DIR}/packaging)
set(_pkg_doc ${CMAKE_INSTALL_DATADIR}/doc/datacourier)
file(MAKE_DIRECTORY ${_pkg_out})

# Debian wants man pages and changelogs compressed; -n keeps the name and time
# out of the gzip header, so the same sources give the same package.
function(dc_gzip_at_build_time source output)
  cmake_parse_arguments(G "" "" "DEPENDS" ${ARGN})
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9n -c ${source} > ${output}
    DEPENDS ${source} ${G_DEPENDS}
    VERBATIM)
endfunction()

# The changelog carries the project's version and the time of the sources
# (SOURCE_DATE_EPOCH when set, as reproducible builds do).
string(TIMESTAMP DATACOURIER_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${_pkg_src}/changelog.in ${_pkg_out}/changelog @ONLY)
dc_gzip_at_build_time(${_pkg_out}/changelog ${_pkg_out}/changelog.gz)
set(_pkg_generated ${_pkg_out}/changelog.gz)

if(TARGET datacourier_manpage)
  set(_manpage ${CMAKE_BINARY_DIR}/man/datacourier.1)
  dc_gzip_at_build_time(${_manpage} ${_pkg_out}/datacourier.1.gz DEPENDS datacourier_manpage)
  list(APPEND _pkg_generated ${_pkg_out}/datacourier.1.gz)
  install(FILES ${_pkg_out}/datacourier.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
add_custom_target(datacourier_package_files ALL DEPENDS ${_pkg_generated})

# Debian 12 keeps units in /lib/systemd/system; with its merged /usr that is
# the same folder as /usr/lib/systemd/system, where a package under /usr puts it.
install(FILES ${_pkg_src}/datacourier@.service DESTINATION ${CMAKE_INSTALL_LIBDIR}/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${_pkg_src}/copyright ${_pkg_out}/changelog.gz
        DESTINATION ${_pkg_doc})
install(FILES ${_pkg_src}/PreConfig.xml DESTINATION ${_pkg_doc}/examples)
if(DATACOURIER_GUI)
  install(FILES ${_pkg_src}/datacourier.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${_pkg_src}/datacourier.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME datacourier)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${DATACOURIER_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "moves data between the hosts of one company")
set(CPACK_PACKAGE_DESCRIPTION
    "DataCourier sends the files, folders, stored content and small commands that\n"
    "local programs queue to the other hosts of the company (a central office and\n"
    "its branches), receives theirs, and starts the accounting program to apply\n"
    "what arrives. It runs unattended as the systemd service datacourier@NAME,\n"
    "one instance per host, or behind a tray icon on a desktop.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# Everything the package installs must be readable by all, as Debian expects.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DATACOURIER_PACKAGE_MAINTAINER})
# The linked libraries come from dpkg-shlibdeps. Qt loads its database
# drivers as plugins, which it cannot see: SQLite is the default database, so
# its driver is a dependency, PostgreSQL's a suggestion. The maintainer
# scripts need adduser.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libqt6sql6-psql")
if(DATACOURIER_GUI)
  # The windows draw through the xcb plugin, with Persian glyphs and Qt's
  # Persian button texts; a server that only runs headless can do without.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins, fonts-noto-core, qt6-translations-l10n")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${_pkg_src}/postinst ${_pkg_src}/prerm ${_pkg_src}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(DATACOURIER_PACKAGE_TEST)
  enable_testing()
  execute_process(COMMAND dpkg --print-architecture
                  OUTPUT_VARIABLE _pkg_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(TARGET datacourier_manpage)
    set(_pkg_has_manpage 1)
  else()
    set(_pkg_has_manpage 0)
  endif()
  add_test(NAME package_test
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/package_test.sh
                   ${CMAKE_BINARY_DIR}/datacourier_${PROJECT_VERSION}_${_pkg_arch}.deb
                   ${PROJECT_VERSION} $<BOOL:${DATACOURIER_GUI}> ${_pkg_has_manpage})
  set_tests_properties(package_test PROPERTIES TIMEOUT 600)
endif()
