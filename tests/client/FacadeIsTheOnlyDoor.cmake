# The desktop client reaches the Kad engine only through its facade.
#
# 1. No source or header of the client or of its tests includes a header of
#    kadlibrary/ other than the facade's, nor a wx header: every include is
#    resolved as the compiler would (the including file's folder for quoted
#    names, then the client's include folders), and a name it would not find
#    in the engine's own include folders.
# 2. With the client's compile flags the facade header compiles on its own,
#    while the engine's headers and wx's are out of reach.
#
#   cmake -DSOURCE_DIR=<tree> -DINCLUDE_DIRS=<file> -DCOMPILER=<c++>
#         -DFLAGS=<file> -DWORK_DIR=<folder> -P FacadeIsTheOnlyDoor.cmake
# INCLUDE_DIRS holds the client's include folders, one a line; FLAGS the
# client's compile flags, one a line.

cmake_minimum_required(VERSION 3.25)

foreach(variable SOURCE_DIR INCLUDE_DIRS COMPILER FLAGS WORK_DIR)
  if(NOT ${variable})
    message(FATAL_ERROR "FacadeIsTheOnlyDoor: ${variable} is needed")
  endif()
endforeach()

set(engine_dir "${SOURCE_DIR}/kadlibrary")
set(facade_headers "${engine_dir}/KadLibrary.h" "${engine_dir}/KadHostOptions.h")
set(engine_include_dirs "${engine_dir}/kademlia" "${engine_dir}/host" "${engine_dir}")
file(STRINGS "${INCLUDE_DIRS}" include_dirs)
list(REMOVE_DUPLICATES include_dirs)

set(failures "")

# --- 1. What the client's files include --------------------------------------
file(GLOB_RECURSE client_files
  "${SOURCE_DIR}/client/*.cpp" "${SOURCE_DIR}/client/*.h"
  "${SOURCE_DIR}/tests/client/*.cpp" "${SOURCE_DIR}/tests/client/*.h")
if(NOT client_files)
  message(FATAL_ERROR "FacadeIsTheOnlyDoor: no client sources under ${SOURCE_DIR}")
endif()
set(includes_seen 0)
foreach(file ${client_files})
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  get_filename_component(own_dir "${file}" DIRECTORY)
  foreach(line ${lines})
    if(NOT line MATCHES "include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(quoted "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    math(EXPR includes_seen "${includes_seen} + 1")
    if(name MATCHES "^wx/")
      string(APPEND failures "  ${file}: includes <${name}>, a header of the engine's wx\n")
      continue()
    endif()
    set(search ${include_dirs})
    if(quoted STREQUAL "\"")
      list(PREPEND search "${own_dir}")
    endif()
    # Where the compiler finds it; a name it cannot find is looked up in the
    # engine's own include folders, as it would be if they leaked out.
    set(found "")
    foreach(dir ${search} ${engine_include_dirs})
      if(EXISTS "${dir}/${name}" AND NOT IS_DIRECTORY "${dir}/${name}")
        get_filename_component(found "${dir}/${name}" REALPATH)
        break()
      endif()
    endforeach()
    string(FIND "${found}" "${engine_dir}/" at)
    if(at EQUAL 0 AND NOT found IN_LIST facade_headers)
      string(APPEND failures "  ${file}: includes \"${name}\", which is the engine's ${found}\n")
    endif()
  endforeach()
endforeach()
if(includes_seen EQUAL 0)
  message(FATAL_ERROR "FacadeIsTheOnlyDoor: no include line read")
endif()

# --- 2. What the client's flags reach ----------------------------------------
file(STRINGS "${FLAGS}" flags)
list(FILTER flags EXCLUDE REGEX "^$")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(probe name text outcome)
  set(source "${WORK_DIR}/${name}.cpp")
  file(WRITE "${source}" "${text}\n")
  execute_process(
    COMMAND "${COMPILER}" ${flags} -fsyntax-only "${source}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(outcome STREQUAL "compiles" AND NOT result EQUAL 0)
    set(failures "${failures}  probe ${name} does not compile with the client's flags:\n${output}\n" PARENT_SCOPE)
  elseif(outcome STREQUAL "fails" AND result EQUAL 0)
    set(failures "${failures}  probe ${name} compiles with the client's flags: the engine is within the client's reach\n"
      PARENT_SCOPE)
  endif()
endfunction()

probe(facade "#include \"KadLibrary.h\"\nint main() { return KadLibrary::HasPendingEvents() ? 1 : 0; }" compiles)
probe(event_queue "#include \"common/KadEventQueue.h\"" fails)
probe(host "#include \"KadMain.h\"" fails)
probe(wx "#include <wx/event.h>" fails)

if(failures)
  message(FATAL_ERROR "The client reaches the Kad engine past its facade (kadlibrary/KadLibrary.h):\n${failures}")
endif()
list(LENGTH client_files file_count)
message(STATUS "${file_count} client files, ${includes_seen} includes: the engine is reached through its facade only")
