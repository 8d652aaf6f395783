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
  install(FILES ${CMAKE_SOURCE_DIR}/deploy/haproxy/lrc-appserver.cfg
    ${CMAKE_SOURCE_DIR}/deploy/etc/erp-host.ini ${CMAKE_SOURCE_DIR}/deploy/etc/appserver.env
    DESTINATION share/doc/lrc-appserver/examples COMPONENT server)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Equipe LRC47300 <lrc47300@localhost>")
set(CPACK_PACKAGE_VENDOR "LRC47300")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL hostdb hostkit host server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_DEBIAN_HOSTDB_PACKAGE_NAME lrc47300-hostdb)
set(CPACK_COMPONENT_HOSTDB_DESCRIPTION "LRC47300 database layer: settings, connections and scripts of the host and the server")
set(CPACK_DEBIAN_HOSTDB_PACKAGE_DEPENDS "libqt6sql6-sqlite")
set(CPACK_DEBIAN_HOSTDB_PACKAGE_RECOMMENDS "libqt6sql6-ibase, libfbclient2, libqt6sql6-odbc")

set(CPACK_DEBIAN_HOSTKIT_PACKAGE_NAME lrc47300-hostkit)
set(CPACK_COMPONENT_HOSTKIT_DESCRIPTION "LRC47300 host kit: the layer over Qt 6 Widgets of the host and its screens")
set(CPACK_DEBIAN_HOSTKIT_PACKAGE_DEPENDS "lrc47300-hostdb (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_HOST_PACKAGE_NAME lrc47300-host)
set(CPACK_COMPONENT_HOST_DESCRIPTION "erp-host with the screen Registro de Apuração Contribuições (LRC47300)")
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "lrc47300-hostkit (= ${PROJECT_VERSION}), qt6-translations-l10n")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME lrc-appserver)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "lrc-appserver: the application server of the LRC47300 screen")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "lrc47300-hostdb (= ${PROJECT_VERSION}), adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "haproxy, libqt6sql6-ibase, libfbclient2")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/deploy/debian/postinst)

include(CPack)
