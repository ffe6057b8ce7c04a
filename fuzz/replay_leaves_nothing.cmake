# Replays a fuzz target's corpus with a temporary directory of its own and fails when the
# run leaves anything in it:
#   cmake -DPROGRAM=<target> -DARGS=<arguments> -DSCRATCH=<folder> -P replay_leaves_nothing.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "TMPDIR=${SCRATCH}" "${PROGRAM}" ${ARGS}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${result}):\n${output}")
endif()
file(GLOB left RELATIVE "${SCRATCH}" "${SCRATCH}/*")
if(left)
  message(FATAL_ERROR "${PROGRAM} left in its temporary directory: ${left}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
