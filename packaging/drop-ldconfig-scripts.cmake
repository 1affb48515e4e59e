# Run by cpack once the packages are made (CPACK_POST_BUILD_SCRIPTS, see
# cmake/install.cmake). For a library under /usr/lib, CPack writes postinst
# and postrm scripts that only call ldconfig; a package whose triggers file
# activates ldconfig has dpkg do that already, and Debian wants no such
# scripts beside the trigger. They are taken out, and the package rebuilt
# from the same tree with dpkg-deb. Scripts that do anything else are kept.
find_program(DPKG_DEB dpkg-deb REQUIRED)
set(ldconfig_only "^#!/bin/sh\n+set -e\n+if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then\n\tldconfig\nfi\n*$")

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB} --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  set(changed FALSE)
  if(EXISTS ${tree}/DEBIAN/triggers)
    file(READ ${tree}/DEBIAN/triggers triggers)
    if(triggers MATCHES "(^|\n)activate-noawait ldconfig(\n|$)")
      foreach(script postinst postrm)
        if(EXISTS ${tree}/DEBIAN/${script})
          file(READ ${tree}/DEBIAN/${script} text)
          if(text MATCHES "${ldconfig_only}")
            file(REMOVE ${tree}/DEBIAN/${script})
            set(changed TRUE)
          endif()
        endif()
      endforeach()
    endif()
  endif()
  if(changed)
    execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zgzip --build ${tree} ${deb}
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
