if(QUILL_SANITIZE)
  # Any report ends the process, so a sanitizer finding fails its test.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  # gcc and clang from 15 on tell the code it runs under the address
  # sanitizer; clang 14 does not, so it is told here.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
    add_compile_definitions(__SANITIZE_ADDRESS__=1)
  endif()
endif()
if(QUILL_FUZZ)
  # Coverage feedback for the code under test; the fuzz targets link libFuzzer.
  # In the test programs the sanitizer runtime answers the coverage calls.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
