# Installing like a desktop program: the shipped data, the desktop entry, the icon in the hicolor
# sizes and the AppStream metadata; `cpack -G DEB` makes a Debian package of the same tree.
install(DIRECTORY data/ DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora
        PATTERN webextension EXCLUDE PATTERN icons EXCLUDE PATTERN desktop EXCLUDE)
install(DIRECTORY data/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES data/icons/velmora.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES data/desktop/velmora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/desktop/org.velmora.Velmora.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
include(cmake/WebExtension.cmake)

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora developers")
set(CPACK_PACKAGE_CONTACT "Velmora developers <dev@velmora.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Download manager that fetches files in several parts at once")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velmora.example.org/")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libssl3, libsqlite3-0, libqt6core6, libqt6gui6, libqt6widgets6, libxcb1, xdg-utils")
include(CPack)
