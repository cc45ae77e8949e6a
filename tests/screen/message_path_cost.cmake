# The instructions of handleMessage a message on the message path alone, held
# under a bound. Counted by callgrind, so the figure does not depend on the
# machine's load.
#   cmake -DVALGRIND=... -DDRIVER=... -DOUT=... -DBOUND=... -P message_path_cost.cmake
execute_process(COMMAND ${VALGRIND} --tool=callgrind --toggle-collect=handleMessage
                        --callgrind-out-file=${OUT} ${DRIVER}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the driver failed (${rc}): ${out}${err}")
endif()
string(REGEX MATCH "calls ([0-9]+)" _ "${out}")
set(calls ${CMAKE_MATCH_1})
file(STRINGS ${OUT} totals REGEX "^(summary|totals):")
list(GET totals 0 line)
string(REGEX MATCH "[0-9]+" total "${line}")
math(EXPR per "${total} / ${calls}")
message(STATUS "${per} instructions a message (${total} over ${calls} calls)")
if(per GREATER BOUND)
  message(FATAL_ERROR "the message path takes ${per} instructions a message, above ${BOUND}")
endif()
