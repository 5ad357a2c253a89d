# Warnings are errors on our own code; call zelk_warnings(target) for every target we write.
function(zelk_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-unused-parameter
      $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
  endif()
endfunction()
