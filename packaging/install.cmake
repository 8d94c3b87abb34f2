# SPDX-License-Identifier: GPL-3.0-or-later
# make install and make deb: the programs, their manual pages, the docs, the
# example configuration files and the systemd units, under CMAKE_INSTALL_PREFIX
# (PREFIX of the Makefile) and DESTDIR.
include(GNUInstallDirs)

set(MORAVINE_PROGRAM_TARGETS moravine wavepump moravine-fix moravine-calibrate)
install(TARGETS ${MORAVINE_PROGRAM_TARGETS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The modules the programs load for --http and --grab, found from the programs'
# own folder as ../lib/moravine (platform/module.h): not a library for others.
install(TARGETS ${MORAVINE_MODULES} LIBRARY DESTINATION lib/moravine)

# Manual pages made from each program's --help and --version, compressed as
# Debian keeps them.
find_program(HELP2MAN help2man)
set(MORAVINE_MAN_moravine "real-time direction-finding spectrogram for low-frequency radio")
set(MORAVINE_MAN_wavepump "the recorder that feeds moravine's capture-file mode")
set(MORAVINE_MAN_moravine-fix "fixes transmitters from the bearings of several moravine stations")
set(MORAVINE_MAN_moravine-calibrate "measures a moravine station's receiver calibration")
if(HELP2MAN)
  set(MORAVINE_MAN_PAGES "")
  foreach(program ${MORAVINE_PROGRAM_TARGETS})
    set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
      COMMAND sh -c "\"$1\" --no-info --no-discard-stderr --name=\"$2\" \"$3\" | gzip -9n > \"$4\""
              help2man ${HELP2MAN} "${MORAVINE_MAN_${program}}" $<TARGET_FILE:${program}> ${page}
      DEPENDS ${program}
      COMMENT "Manual page of ${program}"
      VERBATIM)
    list(APPEND MORAVINE_MAN_PAGES ${page})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${MORAVINE_MAN_PAGES})
  install(FILES ${MORAVINE_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man not found: make install and make deb come without manual pages (make deps installs it)")
endif()

set(MORAVINE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/moravine)
install(FILES README.md DESTINATION ${MORAVINE_DOC_DIR})
install(DIRECTORY docs/ DESTINATION ${MORAVINE_DOC_DIR}/docs)
install(FILES packaging/copyright DESTINATION ${MORAVINE_DOC_DIR})
# Debian keeps a package's history compressed beside its copyright.
set(MORAVINE_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${MORAVINE_CHANGELOG}
  COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" changelog ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog ${MORAVINE_CHANGELOG}
  DEPENDS packaging/changelog VERBATIM)
add_custom_target(changelog_gz ALL DEPENDS ${MORAVINE_CHANGELOG})
install(FILES ${MORAVINE_CHANGELOG} DESTINATION ${MORAVINE_DOC_DIR})
install(FILES packaging/moravine.conf packaging/moravine-fix.conf packaging/wavepump.conf
        DESTINATION ${MORAVINE_DOC_DIR}/examples)

# The units, under the prefix: systemd reads /usr/lib/systemd/system (the
# package) and /usr/local/lib/systemd/system (a local make install). Their
# paths are filled in when installing, under the prefix of that install.
foreach(unit moravine@.service moravine-fix.service)
  install(CODE "
    set(MORAVINE_INSTALL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(MORAVINE_INSTALL_DOCDIR \"\${CMAKE_INSTALL_PREFIX}/${MORAVINE_DOC_DIR}\")
    configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/packaging/${unit}.in\" \"${CMAKE_CURRENT_BINARY_DIR}/systemd/${unit}\" @ONLY)")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/systemd/${unit} DESTINATION lib/systemd/system)
endforeach()

# make deb: one binary package; its dependencies are those of the libraries the
# programs link (dpkg-shlibdeps), the console font the station draws its texts
# with, and what the maintainer scripts call.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME moravine)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Moravine developers <moravine-dev@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time direction-finding spectrogram for low-frequency radio")
set(CPACK_PACKAGE_DESCRIPTION "Moravine takes a station's vertical E-field antenna and crossed loops as the
two channels of a stereo signal and paints a waterfall whose brightness is the
level and whose hue is the bearing. It logs bearings, publishes them to an
MQTT broker, and fixes transmitters from several stations (moravine-fix).
The package runs unattended stations and the fix tool as systemd services.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "console-setup-linux, adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
