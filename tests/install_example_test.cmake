# Installs the build in BUILD_DIR into a fresh prefix under WORK_DIR, builds
# the example in EXAMPLE_DIR against that prefix with find_package(tarnwick),
# and runs it on SAMPLE. Fails on any step that fails, or when the example
# does not print the sample's read twice (from the file and from the frame).
include(${CMAKE_CURRENT_LIST_DIR}/install_steps.cmake)
require_variables(BUILD_DIR EXAMPLE_DIR SAMPLE WORK_DIR)

set(prefix ${WORK_DIR}/prefix)
set(example_build ${WORK_DIR}/example)
file(REMOVE_RECURSE ${WORK_DIR})

run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(installed bin/tarnwick include/tarnwick/tarnwick.h share/man/man1/tarnwick.1.gz
        share/applications/tarnwick.desktop share/icons/hicolor/scalable/apps/tarnwick.svg
        share/tarnwick/samples/ean13-sample.png)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
file(GLOB_RECURSE config_files ${prefix}/*/tarnwickConfig.cmake)
if(NOT config_files)
  message(FATAL_ERROR "no tarnwickConfig.cmake under ${prefix}")
endif()

# Only the installed prefix may satisfy find_package: no package registry,
# no build tree.
run_step("configure the example" ${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${example_build}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
file(STRINGS ${example_build}/CMakeCache.txt found_dir REGEX "^tarnwick_DIR:")
string(FIND "${found_dir}" "${prefix}/" at)
if(NOT at GREATER -1)
  message(FATAL_ERROR "find_package(tarnwick) found ${found_dir}, not the package in ${prefix}")
endif()
run_step("build the example" ${CMAKE_COMMAND} --build ${example_build})
run_step("run the example" ${example_build}/read_barcode ${SAMPLE})

set(read "5901234123457\n*_*___*_**_*__***_**__**__*__**_****_*__***_*_*_*_**__**_**_**__*____*_*_***__*__***_*___*__*_*\n")
if(NOT step_output STREQUAL "file:  ${read}frame: ${read}")
  message(FATAL_ERROR "unexpected output of the example:\n${step_output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
