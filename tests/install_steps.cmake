# The steps the install tests (run with cmake -P) share.

# Fails unless every variable named is set (with -D on the command line).
function(require_variables)
  foreach(variable ${ARGN})
    if(NOT DEFINED ${variable})
      message(FATAL_ERROR "${variable} not set")
    endif()
  endforeach()
endfunction()

# Runs a command; fails with its output when it fails, else leaves its
# standard output in step_output.
function(run_step name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name} failed (${status}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()
