# cmake -DLOCALEDEF=... -DOUT=dir -P makelocale.cmake: builds de_DE.UTF-8 into
# dir. A failure is no build error: the German run then skips with a message.
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${LOCALEDEF} -i de_DE -f UTF-8 ${OUT}/de_DE.UTF-8
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
file(TOUCH ${OUT}/stamp)
