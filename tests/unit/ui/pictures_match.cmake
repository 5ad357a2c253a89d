# Draws the resource pictures again into OUT and compares them with the committed ones in
# SOURCE: the committed files must be exactly what draw_pictures.py writes.
execute_process(COMMAND ${PYTHON} ${SOURCE}/draw_pictures.py ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "draw_pictures.py failed")
endif()
foreach(name banner.bmp zelk.ico tray.ico)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SOURCE}/${name} ${OUT}/${name} RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${name} differs from what draw_pictures.py draws")
  endif()
endforeach()
