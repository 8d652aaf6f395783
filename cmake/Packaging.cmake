# Debian packages of the tree (make package): lrc47300-hostdb (the database layer, Qt Core
# and Sql), lrc47300-hostkit (the shared layer over Qt Widgets), lrc47300-host (erp-host with the screen module and the report definitions) and
# lrc-appserver (the application server with its systemd units and the balancer's
# configuration). Everything runs from /usr/lib/lrc47300, where the host finds the module
# and the reports beside itself; /usr/bin holds links to the two programs.
include(GNUInstallDirs)
set(LRC_PKG_DIR lib/lrc47300)
foreach(t hostdb hostkit LRC47300 erp-host lrc-appserver)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endforeach()

if(TARGET hostdb)
  install(TARGETS hostdb LIBRARY DESTINATION ${LRC_PKG_DIR} COMPONENT hostdb)
endif()
if(TARGET hostkit)
  install(TARGETS hostkit LIBRARY DESTINATION ${LRC_PKG_DIR} COMPONENT hostkit)
endif()
if(TARGET erp-host)
  install(TARGETS erp-host RUNTIME DESTINATION ${LRC_PKG_DIR} COMPONENT host)
  install(TARGETS LRC47300 LIBRARY DESTINATION ${LRC_PKG_DIR} COMPONENT host)
  install(FILES $<TARGET_FILE_DIR:erp-host>/lrc47300-demo.db DESTINATION ${LRC_PKG_DIR}
    COMPONENT host)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/reports/LRC473 DESTINATION ${LRC_PKG_DIR}/reports
    COMPONENT host FILES_MATCHING PATTERN "*.json")
  # The month close as a user's timer, enabled by no one; its settings as an example.
  install(FILES ${CMAKE_SOURCE_DIR}/deploy/systemd/user/lrc47300-fechamento.service
    ${CMAKE_SOURCE_DIR}/deploy/systemd/user/lrc47300-fechamento.timer
    DESTINATION lib/systemd/user COMPONENT host)
  install(FILES ${CMAKE_SOURCE_DIR}/deploy/etc/fechamento.env
    ${CMAKE_SOURCE_DIR}/deploy/etc/fechamento.json
    DESTINATION share/doc/lrc47300-host/examples COMPONENT host)
  install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(CREATE_LINK ../${LRC_PKG_DIR}/erp-host
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/erp-host\" SYMBOLIC)" COMPONENT host)
endif()
if(TARGET lrc-appserver)
  install(TARGETS lrc-appserver RUNTIME DESTINATION ${LRC_PKG_DIR} COMPONENT server)
  install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(CREATE_LINK ../${LRC_PKG_DIR}/lrc-appserver
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/lrc-appserver\" SYMBOLIC)" COMPONENT server)
  install(FILES ${CMAKE_SOURCE_DIR}/deploy/systemd/lrc-appserver@.service
    ${CMAKE_SOURCE_DIR}/deploy/systemd/lrc-appserver.target
    DESTINATION lib/systemd/system COMPONENT server)
  # The balancer's configuration beside Debian's haproxy.cfg (a conffile), loaded after it
  # through a drop-in of haproxy.service.
  install(FILES ${CMAKE_SOURCE_DIR}/deploy/haproxy/lrc-appserver.cfg DESTINATION /etc/haproxy
    COMPONENT server)
  install(FILES ${CMAKE_SOURCE_DIR}/deploy/haproxy/lrc-appserver.conf
    DESTINATION lib/systemd/system/haproxy.service.d COMPONENT server)
  install(FILES ${CMAKE_SOURCE_DIR}/deploy/etc/erp-host.ini ${CMAKE_SOURCE_DIR}/deploy/etc/appserver.env
    DESTINATION share/doc/lrc-appserver/examples COMPONENT server)
endif()

# Who answers for the packages: a site building its own sets its address here.
set(LRC_PACKAGE_MAINTAINER "Equipe LRC47300 <lrc47300@example.com>" CACHE STRING
  "Maintainer of the Debian packages (name <address>)")

# Each package's documents, as Debian has them: the copyright, the changelog (compressed,
# naming the package), and the manual pages and desktop entry of the programs.
set(LRC_PKG_DOCS ${CMAKE_BINARY_DIR}/package-docs)
file(READ ${CMAKE_SOURCE_DIR}/deploy/debian/copyright LRC_COPYRIGHT)
string(CONFIGURE "${LRC_COPYRIGHT}" LRC_COPYRIGHT @ONLY)
function(lrc_package_docs component package)
  set(PACKAGE ${package})
  set(VERSION ${PROJECT_VERSION})
  file(MAKE_DIRECTORY ${LRC_PKG_DOCS}/${package})
  file(WRITE ${LRC_PKG_DOCS}/${package}/copyright "${LRC_COPYRIGHT}")
  configure_file(${CMAKE_SOURCE_DIR}/deploy/debian/changelog.in
    ${LRC_PKG_DOCS}/${package}/changelog @ONLY)
  install(FILES ${LRC_PKG_DOCS}/${package}/copyright
    DESTINATION share/doc/${package} COMPONENT ${component})
  install(CODE "execute_process(COMMAND gzip -9nc \"${LRC_PKG_DOCS}/${package}/changelog\"
      OUTPUT_FILE \"${LRC_PKG_DOCS}/${package}/changelog.gz\")" COMPONENT ${component})
  install(FILES ${LRC_PKG_DOCS}/${package}/changelog.gz
    DESTINATION share/doc/${package} COMPONENT ${component})
endfunction()
function(lrc_manual_page component page)
  install(CODE "execute_process(COMMAND gzip -9nc \"${CMAKE_SOURCE_DIR}/deploy/man/${page}\"
      OUTPUT_FILE \"${LRC_PKG_DOCS}/${page}.gz\")" COMPONENT ${component})
  install(FILES ${LRC_PKG_DOCS}/${page}.gz DESTINATION share/man/man1 COMPONENT ${component})
endfunction()
lrc_package_docs(hostdb lrc47300-hostdb)
lrc_package_docs(hostkit lrc47300-hostkit)
if(TARGET erp-host)
  lrc_package_docs(host lrc47300-host)
  lrc_manual_page(host erp-host.1)
  install(FILES ${CMAKE_SOURCE_DIR}/deploy/desktop/erp-host.desktop
    DESTINATION share/applications COMPONENT host)
  install(FILES ${CMAKE_SOURCE_DIR}/deploy/desktop/erp-host.svg
    DESTINATION share/icons/hicolor/scalable/apps COMPONENT host)
endif()
if(TARGET lrc-appserver)
  lrc_package_docs(server lrc-appserver)
  lrc_manual_page(server lrc-appserver.1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${LRC_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VENDOR "LRC47300")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL hostdb hostkit host server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
# The programs and libraries are stripped; their debugging symbols go to <package>-dbgsym.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/FixDebugPackages.cmake)
# Installed files owned by root whatever user builds them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_HOSTDB_PACKAGE_NAME lrc47300-hostdb)
set(CPACK_COMPONENT_HOSTDB_DESCRIPTION "database layer of the LRC47300 host and server
Settings, named connections, the SQL script runner and the demo company
database shared by erp-host and lrc-appserver (Qt 6 Core and Sql). The
embedded default database is SQLite; a Firebird server is reached through
libqt6sql6-ibase, Oracle and SQL Server through libqt6sql6-odbc and the
site's ODBC driver.")
set(CPACK_DEBIAN_HOSTDB_PACKAGE_DEPENDS "libqt6sql6-sqlite")
set(CPACK_DEBIAN_HOSTDB_PACKAGE_RECOMMENDS "libqt6sql6-ibase, libfbclient2")
set(CPACK_DEBIAN_HOSTDB_PACKAGE_SUGGESTS "libqt6sql6-odbc")

set(CPACK_DEBIAN_HOSTKIT_PACKAGE_NAME lrc47300-hostkit)
set(CPACK_COMPONENT_HOSTKIT_DESCRIPTION "widget layer of the LRC47300 host and its screens
The control layer over Qt 6 Widgets, the component kit, the host report
form, the shared data module and the report pack (print, preview, PDF, XLSX
and text) that erp-host and its screen modules are built on.")
set(CPACK_DEBIAN_HOSTKIT_PACKAGE_DEPENDS "lrc47300-hostdb (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_HOST_PACKAGE_NAME lrc47300-host)
set(CPACK_COMPONENT_HOST_DESCRIPTION "PIS/COFINS contribution reports desktop (LRC47300)
erp-host, the desktop client, with the screen Registro de Apuração
Contribuições (LRC47300): 21 reports of the PIS/COFINS contributions
(calculation register, entry and exit registers, item and sales extracts,
SPED pre-validation), each parameter checked against the company database
and the application server, printed, previewed or saved as PDF, XLSX or
text. It runs on the site's database server (settings in
/etc/lrc/erp-host.ini) or on an embedded demo database.")
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "lrc47300-hostkit (= ${PROJECT_VERSION}), qt6-translations-l10n")
set(CPACK_DEBIAN_HOST_PACKAGE_RECOMMENDS "libqt6sql6-ibase, libfbclient2")
set(CPACK_DEBIAN_HOST_PACKAGE_SUGGESTS "libqt6sql6-odbc")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME lrc-appserver)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "application server of the LRC47300 screen
lrc-appserver answers the screen's calls for magnetic books and
calculation maps (JSON-RPC 2.0 over HTTP) on the company's Firebird server.
It keeps no state, so a site runs several behind HAProxy: systemd units (one
instance per port and a target for all), an HAProxy configuration and
example settings are included.")
# The shipped settings read the company database on a Firebird server.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS
  "lrc47300-hostdb (= ${PROJECT_VERSION}), adduser, libqt6sql6-ibase, libfbclient2")
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "haproxy")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "libqt6sql6-odbc")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/deploy/debian/postinst ${CMAKE_SOURCE_DIR}/deploy/debian/prerm
  ${CMAKE_SOURCE_DIR}/deploy/debian/postrm ${CMAKE_SOURCE_DIR}/deploy/debian/conffiles)

include(CPack)
