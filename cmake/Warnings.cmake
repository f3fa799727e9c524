# Our own targets compile without warnings under -Wall -Wextra.
function(quill_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wformat -Wformat-security)
endfunction()
