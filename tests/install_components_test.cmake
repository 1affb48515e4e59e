# Installs each component of the build in BUILD_DIR (each is a Debian package,
# see cmake/install.cmake) into a prefix of its own under WORK_DIR and checks
# that each package holds what Debian expects of it: the run-time library
# package only the library, the link and the header in the -dev package, and
# every package its copyright and changelog. LIBDIR is the build's
# CMAKE_INSTALL_LIBDIR.
cmake_minimum_required(VERSION 3.25)  # IN_LIST
include(${CMAKE_CURRENT_LIST_DIR}/install_steps.cmake)
require_variables(BUILD_DIR LIBDIR WORK_DIR)
include(${BUILD_DIR}/CPackConfig.cmake)  # CPACK_COMPONENTS_ALL: every component with files
file(REMOVE_RECURSE ${WORK_DIR})

set(failures "")
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  set(prefix ${WORK_DIR}/${component})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
      --component ${component}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "install of component ${component} failed (${status}):\n${err}")
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
  set(files_${component} ${files})
  foreach(doc copyright changelog.Debian.gz)
    if(NOT share/doc/${component}/${doc} IN_LIST files)
      string(APPEND failures "${component} lacks share/doc/${component}/${doc}\n")
    endif()
  endforeach()
endforeach()

# Where the files Debian cares about belong.
set(expected
  "libtarnwick1|${LIBDIR}/libtarnwick.so.1"
  "libtarnwick1|${LIBDIR}/libtarnwick.so.${CPACK_PACKAGE_VERSION}"
  "libtarnwick-dev|${LIBDIR}/libtarnwick.so"
  "libtarnwick-dev|include/tarnwick/tarnwick.h"
  "libtarnwick-dev|${LIBDIR}/cmake/tarnwick/tarnwickConfig.cmake"
  "libtarnwick-dev|share/doc/libtarnwick-dev/examples/CMakeLists.txt"
  "tarnwick|bin/tarnwick"
  "tarnwick|${LIBDIR}/tarnwick/tarnwick-dialog.so"
  "tarnwick|${LIBDIR}/tarnwick/tarnwick-qt-images.so"
  "libtarnwick1|${LIBDIR}/libtarnwick1/tarnwick-qt-images.so"
  "tarnwick|${LIBDIR}/tarnwick/tarnwick-gif-tiff-webp.so"
  "libtarnwick1|${LIBDIR}/libtarnwick1/tarnwick-gif-tiff-webp.so"
  "tarnwick|share/man/man1/tarnwick.1.gz"
  "tarnwick|share/applications/tarnwick.desktop"
  "tarnwick|share/tarnwick/samples/ean13-sample.png")
foreach(entry IN LISTS expected)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 file)
  if(NOT file IN_LIST files_${component})
    string(APPEND failures "${file} is not in ${component}\n")
  endif()
endforeach()

# A file in two packages makes them conflict; the library package holds the
# library, its module and its documentation alone, the module in a directory
# named after the soname, so that a second soname can be installed beside it.
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  foreach(other IN LISTS CPACK_COMPONENTS_ALL)
    if(component STRLESS other)
      foreach(file IN LISTS files_${component})
        if(file IN_LIST files_${other})
          string(APPEND failures "${file} is in both ${component} and ${other}\n")
        endif()
      endforeach()
    endif()
  endforeach()
endforeach()
foreach(file IN LISTS files_libtarnwick1)
  if(NOT file MATCHES "^(${LIBDIR}/libtarnwick\\.so\\.1(\\.[0-9.]+)?|${LIBDIR}/libtarnwick1/[^/]+\\.so|share/doc/libtarnwick1/.*)$")
    string(APPEND failures "libtarnwick1 holds ${file}, which belongs in another package\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "components do not split as the packages should:\n${failures}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
