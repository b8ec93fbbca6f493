# Writes the zov man page, which the tool prints from its own help texts.
#   cmake -DZOV=path/to/zov -DOUT=zov.1 -P cmake/man_page.cmake
execute_process(COMMAND ${ZOV} --man OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "${ZOV} --man failed: ${status}")
endif()
