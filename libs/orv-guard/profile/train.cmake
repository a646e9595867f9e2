# The training run. The instrumented objects write their counts where the
# library's own objects, compiled next, look for theirs; counts of an
# earlier run are removed first, so none outlives the code it counted.
#   cmake -DTRAINER=<program> -DLINES=<file> -DCOUNTS=<library object dir> -P train.cmake
file(GLOB_RECURSE _stale ${COUNTS}/*.gcda)
if(_stale)
  file(REMOVE ${_stale})
endif()
execute_process(COMMAND ${TRAINER} ${LINES} RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "the training run failed: ${_result}")
endif()
file(GLOB_RECURSE _counts ${COUNTS}/*.gcda)
if(NOT _counts)
  message(FATAL_ERROR "the training run left no counts in ${COUNTS}")
endif()
