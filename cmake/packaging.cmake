# Installation in the deployment layout and the packages made from it:
#   cmake --build --preset linux --target package     lintra_<version>_amd64.deb
#   cmake --build --preset windows --target package   lintra-<version>-win64.exe (NSIS)
#
# Both programs install in the layout they expect: lintradesk (with the icon) in
# the installation folder, lintrahost in its subfolder lintrahost/. lintra.ini
# and the logs are not installed: the programs create them.

# Who makes the package: the Maintainer of the .deb and the contact of both
# packages. By default the packager as Debian's tools know them (DEBFULLNAME
# and DEBEMAIL), else the author of the source tree's last commit.
set(_maintainer "lintra maintainers <maintainers@lintra.invalid>")
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 "--format=%an <%ae>"
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _author
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _git_result)
    if(_git_result EQUAL 0 AND _author MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
      set(_maintainer "${_author}")
    endif()
  endif()
endif()
set(LINTRA_MAINTAINER "${_maintainer}" CACHE STRING
  "The packages' maintainer, \"Name <address>\"")

set(CPACK_PACKAGE_NAME lintra)
set(CPACK_PACKAGE_VENDOR lintra)
set(CPACK_PACKAGE_CONTACT "${LINTRA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "raw network print server with a desktop program and a service")
# The lines of the extended description as they stand in the package.
set(CPACK_PACKAGE_DESCRIPTION [=[
lintra prints what clients send to a TCP port, 9100 by default: every
connection is one print job, handed unchanged to one printer through CUPS,
as a raw document, with one log line per job.
.
The desktop program lintradesk keeps the settings (printer, port, who may
print), runs the listener itself and shows the job log; lintrahost runs the
same listener as a hardened systemd service.]=])
set(CPACK_PACKAGE_INSTALL_DIRECTORY lintra)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # The installer's own script (packaging/windows/NSIS.template.in) replaces CPack's.
  set(CPACK_GENERATOR NSIS)
  list(PREPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
  set(CPACK_NSIS_DISPLAY_NAME lintra)
  set(CPACK_NSIS_PACKAGE_NAME lintra)
  set(CPACK_NSIS_INSTALLED_ICON_NAME lintradesk.ico)
  set(CPACK_NSIS_ICON ${PROJECT_SOURCE_DIR}/desktop/win32/lintradesk.ico)
  set(CPACK_NSIS_DESKTOP_PROGRAM "")
  if(TARGET lintradesk)
    set(CPACK_NSIS_DESKTOP_PROGRAM lintradesk.exe)
  endif()
  # The class of the desktop program's main window (the Win32 view's
  # kWindowClass), by which the setup finds it to ask it to end.
  set(CPACK_NSIS_DESKTOP_WINDOW_CLASS lintradeskMainWindow)

  install(TARGETS lintrahost RUNTIME DESTINATION lintrahost)
  if(TARGET lintradesk)
    install(TARGETS lintradesk RUNTIME DESTINATION .)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/desktop/win32/lintradesk.ico DESTINATION .)
else()
  # One folder, /opt/lintra, owned by root and writable by nobody else: the
  # service runs its program as root from there. lintradesk comes onto the
  # PATH as a link in /usr/bin, and into the menu with its entry and icon.
  if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX /opt/lintra CACHE PATH "Installation folder" FORCE)
  endif()
  set(CPACK_GENERATOR DEB)
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /opt/lintra)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LINTRA_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The listener is announced on the network through the Avahi daemon when
  # there is one (the client library itself comes with the shared libraries).
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/linux/postinst
    ${PROJECT_SOURCE_DIR}/packaging/linux/prerm
    ${PROJECT_SOURCE_DIR}/packaging/linux/postrm
    ${PROJECT_SOURCE_DIR}/packaging/linux/conffiles)

  # The package's documents as Debian wants them: the copyright file, the
  # changelog compressed with gzip -9n (no name or time stamp inside, so the
  # package builds the same each time), and the lintian overrides.
  set(_doc ${CMAKE_BINARY_DIR}/debian-doc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/copyright.in ${_doc}/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/changelog.in ${_doc}/changelog @ONLY)
  find_program(LINTRA_GZIP gzip REQUIRED)
  execute_process(COMMAND ${LINTRA_GZIP} -9nf ${_doc}/changelog COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${_doc}/copyright ${_doc}/changelog.gz DESTINATION /usr/share/doc/lintra)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/lintian-overrides
          DESTINATION /usr/share/lintian/overrides RENAME lintra)

  install(TARGETS lintrahost RUNTIME DESTINATION lintrahost)
  # The weekly turn of the service's job log by logrotate (a conffile).
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/logrotate DESTINATION /etc/logrotate.d RENAME lintra)
  if(TARGET lintradesk)
    install(TARGETS lintradesk RUNTIME DESTINATION .)
    install(CODE [[
      file(MAKE_DIRECTORY "$ENV{DESTDIR}/usr/bin")
      file(CREATE_LINK "${CMAKE_INSTALL_PREFIX}/lintradesk" "$ENV{DESTDIR}/usr/bin/lintradesk" SYMBOLIC)
    ]])
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/lintradesk.desktop
            DESTINATION /usr/share/applications)
    install(FILES ${PROJECT_SOURCE_DIR}/desktop/icons/lintradesk.svg
            DESTINATION /usr/share/icons/hicolor/scalable/apps)
  endif()
endif()

include(CPack)
