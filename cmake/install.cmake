# What `cmake --install` puts where, and the Debian package CPack makes of it.
# The library's own rules are in lib/CMakeLists.txt.

install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tarnwick_dialog_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tarnwick)
install(FILES ${PROJECT_SOURCE_DIR}/docs/tarnwick.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/data/tarnwick.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/tarnwick.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/samples/ean13-sample.png ${PROJECT_SOURCE_DIR}/samples/README.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnwick/samples)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# cpack -G DEB in the build directory makes tarnwick_<version>_<arch>.deb.
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "tarnwick")
set(CPACK_PACKAGE_CONTACT "tarnwick developers <tarnwick@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reads EAN-13 and UPC-A barcodes in still images")
set(CPACK_PACKAGE_DESCRIPTION
  "tarnwick prints the 13 digits and the 95-module bar pattern of an EAN-13 or\
 UPC-A symbol found in an image file (BMP, ICO, GIF, JPEG, PNG, TIFF, WebP,\
 WMF, EMF, SVG). Started without arguments it opens a small dialog. The\
 package also holds libtarnwick, its header and a CMake package for\
 find_package(tarnwick).")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The linked libraries (Qt Core, Gui, Widgets (through the dialog module) and
# Svg, zlib) come from dpkg-shlibdeps; libqt6gui6 brings the xcb and offscreen
# platforms and the GIF, ICO and JPEG readers. What is only loaded at run time
# is named here: libwmf and libemf2svg (opened by name in the metafile
# converter), Qt's TIFF and WebP readers, the remaining platform plugins
# (qt6-qpa-plugins), and the fonts libwmf draws metafile text with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libwmf-0.2-7, libemf2svg1, qt6-image-formats-plugins, qt6-qpa-plugins, fonts-urw-base35")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
include(CPack)
