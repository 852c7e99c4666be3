# Debian packages, built by scripts/package.sh with CPack:
# - velt-server: the server, the component ABI header for ERP vendors, the
#   systemd unit and a commented settings file kept across upgrades;
# - velt-demo: the demo ERP component, its data command and the demo peers.
# The unit, the settings file and the maintainer scripts are in packaging/.

# The one version of every package: scripts/build-msi.sh reads this line for the
# Windows Installer packages too (major.minor.build, as Windows Installer compares).
set(VELT_PACKAGE_VERSION "2.0.0" CACHE STRING "Version of the Debian packages")
set(VELT_PACKAGE_MAINTAINER "Velt Server maintainers <velt@localhost>"
    CACHE STRING "Maintainer field of the Debian packages")

set(velt_packaging ${CMAKE_SOURCE_DIR}/packaging)

# Relative destinations land under /usr; the unit and the settings go where
# systemd and the server look for them.
install(TARGETS velt-server RUNTIME DESTINATION bin COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/src/platform/velt_component.h DESTINATION include/velt
        COMPONENT server)
install(FILES ${velt_packaging}/RivoDudidaR2.service DESTINATION /lib/systemd/system
        COMPONENT server)
install(FILES ${velt_packaging}/registry.reg DESTINATION /etc/velt COMPONENT server)
# The nginx site of the TLS front, for the administrator to copy.
install(FILES ${CMAKE_SOURCE_DIR}/docs/deploy/nginx.conf DESTINATION share/doc/velt-server
        COMPONENT server)

# The component is a plug-in loaded by its path in the settings, not a
# library other programs link: it lives in the package's own folder.
install(TARGETS velt_demo_erp LIBRARY DESTINATION lib/velt COMPONENT demo)
install(TARGETS velt-demo-data velt-demo-peers RUNTIME DESTINATION bin COMPONENT demo)
install(FILES ${velt_packaging}/demo/README ${CMAKE_SOURCE_DIR}/components/demo_erp/DEMO.md
              ${CMAKE_SOURCE_DIR}/components/demo_peers/PEERS.md
        DESTINATION share/doc/velt-demo COMPONENT demo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velt)
set(CPACK_PACKAGE_VERSION ${VELT_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT ${VELT_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server demo)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps (dpkg-dev); the rest is what
# the maintainer scripts and the server use at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME velt-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser, media-types")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${velt_packaging}/server/conffiles ${velt_packaging}/server/postinst
    ${velt_packaging}/server/prerm ${velt_packaging}/server/postrm)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "Velt Server, the JSON API of the Velt ERP for mobile and in-store clients\n\
An HTTP server that exposes part of the Velt ERP to mobile and in-store\n\
clients as a JSON API; every business operation is a call into the ERP's\n\
automation component. Runs as the systemd service RivoDudidaR2 under the\n\
velt user, with its settings in /etc/velt/registry.reg.")

set(CPACK_DEBIAN_DEMO_PACKAGE_NAME velt-demo)
set(CPACK_DEBIAN_DEMO_PACKAGE_DEPENDS "velt-server (= ${VELT_PACKAGE_VERSION})")
set(CPACK_COMPONENT_DEMO_DESCRIPTION
    "Demo ERP component and demo services for Velt Server\n\
A small store ERP on SQLite behind Velt Server's component interface, the\n\
command that creates its demo companies, and stand-ins for the loyalty\n\
service and the cloud query service, for trying the server without the\n\
Velt ERP.")

include(CPack)
