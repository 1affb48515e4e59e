# What `cmake --install` puts where, and the Debian packages CPack makes of it
# (`cpack -G DEB` in the build directory; scripts/package does the whole build).
#
# Every installed file belongs to a component, and every component is the
# Debian package of the same name:
#
#   tarnwick          the programs, the dialog module, the man pages, the
#                     desktop entry and icon, the sample
#   libtarnwick1      the shared library libtarnwick.so.1, nothing else (the
#                     name follows the soname; a new soname is a new package)
#   libtarnwick-dev   the header, the unversioned libtarnwick.so link, the
#                     CMake package, the example
#   python3-tarnwick  the Python module: set up below, made as soon as a file
#                     is installed in it
#
# How a new file joins a package:
#   - Its install() rule names the package, e.g.
#       install(TARGETS tarnwick-scan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
#               COMPONENT tarnwick)
#     A rule without COMPONENT, or with one not in TARNWICK_PACKAGES, stops
#     the configure step.
#   - A man page is written uncompressed in docs/ and installed with
#       tarnwick_install_man_page(tarnwick-scan.1 tarnwick)
#     which installs it compressed the way Debian wants it.
#   - A package's documentation goes to ${CMAKE_INSTALL_DATAROOTDIR}/doc/PACKAGE;
#     its copyright and changelog.Debian.gz are put there for it.
#   - Depends: the libraries a compiled file links are found by
#     dpkg-shlibdeps. What is loaded only at run time (plugins, libraries
#     opened by name, fonts) is listed in CPACK_DEBIAN_<PACKAGE>_PACKAGE_DEPENDS.
#     dpkg-shlibdeps cannot see libtarnwick1, which is built here too: a package
#     that links libtarnwick.so.1 lists libtarnwick1 in
#     CPACK_COMPONENT_<PACKAGE>_DEPENDS, which gives an exact-version Depends.
#   - A new package also needs its entry in TARNWICK_PACKAGES, a
#     tarnwick_package() call below and a line in scripts/test-package.
#   - A release adds an entry at the top of packaging/changelog; its version
#     is PROJECT_VERSION-TARNWICK_DEB_RELEASE.
# The library's own rules are in lib/CMakeLists.txt.

set(TARNWICK_PACKAGES tarnwick libtarnwick1 libtarnwick-dev python3-tarnwick)
set(TARNWICK_DEB_RELEASE 1)
set(TARNWICK_MAINTAINER "tarnwick maintainers <tarnwick-maintainers@tarnwick.example>")
set(TARNWICK_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging)
find_program(TARNWICK_GZIP gzip REQUIRED)

# tarnwick_gzip(SOURCE NAME): writes NAME.gz in the build tree from SOURCE
# with gzip -9n (best compression, no file name or time stamp inside, so two
# builds give the same bytes) and sets tarnwick_gzip_output to its path. It
# is made while configuring, so an install never depends on which targets
# were built; editing SOURCE configures again.
function(tarnwick_gzip source name)
  set(output ${TARNWICK_PACKAGING_DIR}/${name}.gz)
  file(MAKE_DIRECTORY ${TARNWICK_PACKAGING_DIR})
  execute_process(COMMAND ${TARNWICK_GZIP} -9nc ${source} OUTPUT_FILE ${output}
    COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  set(tarnwick_gzip_output ${output} PARENT_SCOPE)
endfunction()

# tarnwick_install_man_page(PAGE PACKAGE): installs docs/PAGE (section from
# its suffix, e.g. tarnwick.1) compressed, in PACKAGE.
function(tarnwick_install_man_page page package)
  string(REGEX MATCH "[1-9]$" section ${page})
  tarnwick_gzip(${PROJECT_SOURCE_DIR}/docs/${page} ${page})
  install(FILES ${tarnwick_gzip_output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
    COMPONENT ${package})
endfunction()

# tarnwick_package(PACKAGE SECTION SYNOPSIS LINE...): the package's control
# fields. The lines are the extended description, "." for an empty line;
# Debian shows them in 80 columns, one taken by the leading space.
function(tarnwick_package package section synopsis)
  foreach(line IN ITEMS "${synopsis}" ${ARGN})
    string(LENGTH "${line}" length)
    if(length GREATER 79)
      message(FATAL_ERROR "description of ${package} wider than 79 columns: ${line}")
    endif()
  endforeach()
  string(TOUPPER ${package} key)
  list(JOIN ARGN "\n" body)
  set(CPACK_DEBIAN_${key}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(CPACK_DEBIAN_${key}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  set(CPACK_DEBIAN_${key}_DESCRIPTION "${synopsis}\n${body}" PARENT_SCOPE)
endfunction()

# --- tarnwick: the programs and what they show a user
install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tarnwick)
install(TARGETS tarnwick_dialog_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tarnwick
  COMPONENT tarnwick)
# The Qt code's module, for ICO and vector images: the program's copy
# beside its dialog, the library's in a directory named after its soname.
install(TARGETS tarnwick_qt_images_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tarnwick
  COMPONENT tarnwick)
install(TARGETS tarnwick_qt_images_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/libtarnwick1
  COMPONENT libtarnwick1)
# The module of the GIF, TIFF and WebP loaders, in the same two places.
install(TARGETS tarnwick_gif_tiff_webp_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tarnwick
  COMPONENT tarnwick)
install(TARGETS tarnwick_gif_tiff_webp_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/libtarnwick1
  COMPONENT libtarnwick1)
tarnwick_install_man_page(tarnwick.1 tarnwick)
install(TARGETS tarnwick_scan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tarnwick)
tarnwick_install_man_page(tarnwick-scan.1 tarnwick)
install(FILES ${PROJECT_SOURCE_DIR}/data/tarnwick.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tarnwick)
install(FILES ${PROJECT_SOURCE_DIR}/data/tarnwick.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT tarnwick)
install(FILES ${PROJECT_SOURCE_DIR}/samples/ean13-sample.png ${PROJECT_SOURCE_DIR}/samples/README.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnwick/samples COMPONENT tarnwick)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarnwick
  COMPONENT tarnwick)

# --- libtarnwick-dev: the example program (the rest is in lib/CMakeLists.txt)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libtarnwick-dev/examples COMPONENT libtarnwick-dev
  PATTERN python EXCLUDE)

# --- python3-tarnwick: the Python package (python/) in the interpreter's
# dist-packages, and its Dask example
if(TARGET tarnwick_python)
  install(TARGETS tarnwick_python LIBRARY DESTINATION ${TARNWICK_PYTHON_INSTALL_DIR}/tarnwick
    COMPONENT python3-tarnwick)
  install(DIRECTORY ${TARNWICK_PYTHON_PACKAGE_DIR}/ DESTINATION ${TARNWICK_PYTHON_INSTALL_DIR}/tarnwick
    COMPONENT python3-tarnwick
    FILES_MATCHING PATTERN "*.py" PATTERN "*.pyi" PATTERN "py.typed")
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/python/
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-tarnwick/examples COMPONENT python3-tarnwick)
endif()

# --- The packages
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "tarnwick")
set(CPACK_PACKAGE_CONTACT "${TARNWICK_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TARNWICK_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE tarnwick)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

tarnwick_package(tarnwick graphics
  "reader of EAN-13 and UPC-A barcodes in still images"
  "tarnwick prints the 13 digits and the 95-module bar pattern of the EAN-13"
  "or UPC-A symbol in an image file: BMP, ICO, GIF, JPEG, PNG, TIFF, WebP,"
  "WMF, EMF or SVG. A read is printed only when the check digit agrees."
  "."
  "Started without arguments it opens a small dialog that reads a chosen"
  "file and draws the bars.")
# Linked libraries (Qt Core, Gui and Svg through the module of the Qt code,
# Widgets through the dialog module; zlib, libpng for PNG, libjpeg-turbo for
# JPEG; giflib for GIF, libtiff for TIFF, libwebp and its demuxer for WebP
# through the module of their loaders) come from dpkg-shlibdeps;
# libqt6gui6 brings the xcb and offscreen platforms and the ICO reader.
# Loaded only at run time: libwmf and libemf2svg (opened by name in the
# metafile converter), the other platform plugins, and the fonts libwmf draws
# metafile text with.
set(CPACK_DEBIAN_TARNWICK_PACKAGE_DEPENDS
  "libwmf-0.2-7, libemf2svg1, qt6-qpa-plugins, fonts-urw-base35")
set(CPACK_DEBIAN_TARNWICK_PACKAGE_RECOMMENDS "fonts-liberation")
# tarnwick-scan links libtarnwick.so.1. dpkg-shlibdeps finds it in the build
# tree (it belongs to no installed package yet); the Depends comes from here.
set(CPACK_COMPONENT_TARNWICK_DEPENDS libtarnwick1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)

tarnwick_package(libtarnwick1 libs
  "EAN-13 and UPC-A barcode reader library"
  "libtarnwick reads the EAN-13 or UPC-A symbol in an image file or in a"
  "24-bit frame already in memory, for other programs. Decoders on different"
  "threads run independently."
  "."
  "This package holds the shared library.")
# The same run-time loads as the program's, less the dialog's platforms;
# libpng16-16 and libjpeg62-turbo, linked by the library, and libgif7,
# libtiff6, libwebp7 and libwebpdemux2, linked by its module of their
# loaders, come from dpkg-shlibdeps.
set(CPACK_DEBIAN_LIBTARNWICK1_PACKAGE_DEPENDS
  "libwmf-0.2-7, libemf2svg1, fonts-urw-base35")
# shlibs tells dpkg-shlibdeps of other packages which package brings the
# soname; the trigger has dpkg run ldconfig once for all packages installed.
file(WRITE ${TARNWICK_PACKAGING_DIR}/libtarnwick1/shlibs
  "libtarnwick ${PROJECT_VERSION_MAJOR} libtarnwick1 (>= ${PROJECT_VERSION})\n")
file(WRITE ${TARNWICK_PACKAGING_DIR}/libtarnwick1/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBTARNWICK1_PACKAGE_CONTROL_EXTRA
  ${TARNWICK_PACKAGING_DIR}/libtarnwick1/shlibs ${TARNWICK_PACKAGING_DIR}/libtarnwick1/triggers)
# CPack also writes postinst and postrm scripts that call ldconfig, which the
# trigger replaces; this script takes them out of the finished package.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/drop-ldconfig-scripts.cmake)

tarnwick_package(libtarnwick-dev libdevel
  "EAN-13 and UPC-A barcode reader library - development files"
  "libtarnwick reads the EAN-13 or UPC-A symbol in an image file or in a"
  "24-bit frame already in memory, for other programs."
  "."
  "This package holds the header <tarnwick/tarnwick.h>, the CMake package for"
  "find_package(tarnwick) and an example program.")
set(CPACK_COMPONENT_LIBTARNWICK-DEV_DEPENDS libtarnwick1)

tarnwick_package(python3-tarnwick python
  "EAN-13 and UPC-A barcode reader - Python 3 module"
  "tarnwick reads the EAN-13 or UPC-A symbol in an image file or in a"
  "24-bit frame already in memory."
  "."
  "This package holds the module for Python 3.")
# The module links libtarnwick.so.1, and its file name ties it to the one
# Python 3 version it was built for; most callers hand it NumPy arrays or PIL
# images, and the example runs on Dask.
set(CPACK_COMPONENT_PYTHON3-TARNWICK_DEPENDS libtarnwick1)
if(TARGET tarnwick_python)
  string(REGEX REPLACE "^3\\." "" tarnwick_python_minor ${TARNWICK_PYTHON_VERSION})
  math(EXPR tarnwick_python_next "${tarnwick_python_minor} + 1")
  set(CPACK_DEBIAN_PYTHON3-TARNWICK_PACKAGE_DEPENDS
    "python3 (>= ${TARNWICK_PYTHON_VERSION}~), python3 (<< 3.${tarnwick_python_next})")
  set(CPACK_DEBIAN_PYTHON3-TARNWICK_PACKAGE_RECOMMENDS "python3-numpy, python3-pil")
  set(CPACK_DEBIAN_PYTHON3-TARNWICK_PACKAGE_SUGGESTS "python3-dask, python3-distributed")
endif()

# Once the whole top-level CMakeLists.txt is read, so that every install()
# rule is known wherever it stands: each component must be a package (a rule
# without COMPONENT would make a package named tarnwick-unspecified), each
# package gets its copyright and changelog, and CPack learns the components.
# A macro, so that CPack reads the variables of this directory.
macro(tarnwick_finish_packages)
  get_cmake_property(tarnwick_components COMPONENTS)
  foreach(component IN LISTS tarnwick_components)
    if(NOT component IN_LIST TARNWICK_PACKAGES)
      message(FATAL_ERROR "an install() rule puts files in component \"${component}\"; "
        "give it COMPONENT with one of: ${TARNWICK_PACKAGES} (see cmake/install.cmake)")
    endif()
  endforeach()
  tarnwick_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog changelog.Debian)
  foreach(component IN LISTS tarnwick_components)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${tarnwick_gzip_output}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${component} COMPONENT ${component})
  endforeach()
  include(CPack)
endmacro()
cmake_language(DEFER CALL tarnwick_finish_packages)
