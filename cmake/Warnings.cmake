option(QUILL_WERROR "Treat warnings in our own code as errors" OFF)

# Our own targets compile without warnings under -Wall -Wextra.
function(quill_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wformat -Wformat-security)
  if(QUILL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
