# Desktop integration and the Debian package: the menu entry, the icon (drawn by the program's
# own code at build time) and CPack's DEB settings.
include(GNUInstallDirs)

add_executable(vereveda-icon tools/icon/icon_main.cpp)
target_link_libraries(vereveda-icon PRIVATE vereveda_gui_support)

set(VEREVEDA_ICON_DIR ${CMAKE_BINARY_DIR}/icons/hicolor)
add_custom_command(
  OUTPUT ${VEREVEDA_ICON_DIR}/256x256/apps/vereveda.png
  COMMAND vereveda-icon ${VEREVEDA_ICON_DIR}
  DEPENDS vereveda-icon
  COMMENT "Drawing the program's icon")
add_custom_target(vereveda_icons ALL DEPENDS ${VEREVEDA_ICON_DIR}/256x256/apps/vereveda.png)

install(FILES ${CMAKE_SOURCE_DIR}/packaging/vereveda.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${VEREVEDA_ICON_DIR} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vereveda)
# The guides for staff and support, where the README's links lead.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vereveda/docs)
# The starting point for /etc/vereveda/Vadedudu.ini.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/examples/Vadedudu.ini
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vereveda/examples)
# Scheduled runs: a service and its nightly timer, installed disabled; the package's maintainer
# scripts create the system user and group they run as, and remove them on purge.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/vereveda.service ${CMAKE_SOURCE_DIR}/packaging/vereveda.timer
        DESTINATION lib/systemd/system)
# The demonstration databases let a new installation be tried before the real ones are set up.
install(TARGETS vereveda-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vereveda)
set(CPACK_PACKAGE_VENDOR "Vereveda")
set(CPACK_PACKAGE_CONTACT "Vereveda <suporte@vereveda.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "copies records from a head office's database into a branch's")
set(CPACK_PACKAGE_DESCRIPTION
    "One window with one button per kind of data (products, customers, suppliers, sellers, \
pre-sales orders, receivables) and a command-line runner, vereveda-cli, for the same passes.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The shared libraries are found by dpkg-shlibdeps; the Qt plugins the program loads at run time
# are not, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, fonts-dejavu-core | fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-ibase, libqt6sql6-odbc, tdsodbc, unixodbc")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm
    ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
