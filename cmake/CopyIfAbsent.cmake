# Copies SOURCE to DESTINATION unless DESTINATION exists already: a file the
# program has written since (its saved Kad contacts) is never replaced.
#   cmake -DSOURCE=<file> -DDESTINATION=<file> -P CopyIfAbsent.cmake
# An install script sets the two variables and includes this file.
if(NOT SOURCE OR NOT DESTINATION)
  message(FATAL_ERROR "CopyIfAbsent: SOURCE and DESTINATION are needed")
endif()
if(EXISTS "${DESTINATION}")
  message(STATUS "Kept: ${DESTINATION}")
else()
  get_filename_component(folder "${DESTINATION}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${SOURCE}" "${DESTINATION}")
  message(STATUS "Installing: ${DESTINATION}")
endif()
