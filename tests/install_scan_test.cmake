# Installs the build in BUILD_DIR into a fresh prefix under WORK_DIR and runs
# the installed tarnwick-scan on SAMPLE, so that it finds the installed
# library from that prefix; checks that the tarnwick component alone brings
# the program and its man page.
include(${CMAKE_CURRENT_LIST_DIR}/install_steps.cmake)
require_variables(BUILD_DIR SAMPLE WORK_DIR)

set(prefix ${WORK_DIR}/prefix)
set(component_prefix ${WORK_DIR}/component)
file(REMOVE_RECURSE ${WORK_DIR})

run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run_step("install the tarnwick component" ${CMAKE_COMMAND} --install ${BUILD_DIR}
  --prefix ${component_prefix} --component tarnwick)
foreach(installed bin/tarnwick-scan share/man/man1/tarnwick-scan.1.gz)
  foreach(root ${prefix} ${component_prefix})
    if(NOT EXISTS ${root}/${installed})
      message(FATAL_ERROR "not installed: ${root}/${installed}")
    endif()
  endforeach()
endforeach()

set(ENV{LD_LIBRARY_PATH} "")
run_step("run the installed tarnwick-scan" ${prefix}/bin/tarnwick-scan --engine specified ${SAMPLE})
if(NOT step_output STREQUAL "${SAMPLE}\t5901234123457\n")
  message(FATAL_ERROR "unexpected output of the installed tarnwick-scan:\n${step_output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
