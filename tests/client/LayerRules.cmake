# The layers of the tree reach only downward, and the desktop client reaches
# the Kad engine only through its facade.
#
# 1. No source or header of the client or of its tests includes a header of
#    kadlibrary/ other than the facade's, nor a wx header: every include is
#    resolved as the compiler would (the including file's folder for quoted
#    names, then the client's include folders), and a name it would not find
#    in the engine's own include folders.
# 2. With the client's compile flags the facade header compiles on its own,
#    while the engine's headers and wx's are out of reach.
# 3. The lower layers include nothing of a higher one, each include resolved
#    in the including file's folder (quoted names), the layer's own include
#    folders and the Qt folders:
#      platform/, kadlibrary/, NAT/   no Qt header; nothing of client/,
#                                     update/, webservice/ or shared/
#      update/                        nothing of client/
#      webservice/                    no header of Qt's GUI modules (QtGui,
#                                     QtWidgets)
#      shared/                        nothing of client/ or update/
#
#   cmake -DSOURCE_DIR=<tree> -DINCLUDE_DIRS=<file> -DCOMPILER=<c++>
#         -DFLAGS=<file> -DWORK_DIR=<folder> -DLAYER_DIRS=<folder>
#         -DQT_INCLUDE_DIRS=<dirs> -P LayerRules.cmake
# INCLUDE_DIRS holds the client's include folders, one a line; FLAGS the
# client's compile flags, one a line; LAYER_DIRS a file <layer>.txt for each
# layer with the include folders of its targets, one a line; QT_INCLUDE_DIRS
# Qt's include folders (a CMake list).

cmake_minimum_required(VERSION 3.25)

foreach(variable SOURCE_DIR INCLUDE_DIRS COMPILER FLAGS WORK_DIR LAYER_DIRS QT_INCLUDE_DIRS)
  if(NOT ${variable})
    message(FATAL_ERROR "LayerRules: ${variable} is needed")
  endif()
endforeach()

set(engine_dir "${SOURCE_DIR}/kadlibrary")
set(facade_headers "${engine_dir}/KadLibrary.h" "${engine_dir}/KadHostOptions.h")
set(engine_include_dirs "${engine_dir}/kademlia" "${engine_dir}/host" "${engine_dir}")
file(STRINGS "${INCLUDE_DIRS}" include_dirs)
list(REMOVE_DUPLICATES include_dirs)

set(failures "")

# The includes of `file`, each as the name behind the character it was
# written with ("<" or a quote).
function(includes_of file out)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  set(entries "")
  foreach(line ${lines})
    if(line MATCHES "include[ \t]*([<\"])([^>\"]+)[>\"]")
      list(APPEND entries "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

# Where the compiler finds the include `entry` of `file` in the folders
# after these arguments ("" when in none): a quoted name first in the
# including file's folder.
function(find_include file entry out)
  string(SUBSTRING "${entry}" 0 1 quoted)
  string(SUBSTRING "${entry}" 1 -1 name)
  set(search ${ARGN})
  if(quoted STREQUAL "\"")
    get_filename_component(own_dir "${file}" DIRECTORY)
    list(PREPEND search "${own_dir}")
  endif()
  set(found "")
  foreach(dir ${search})
    if(EXISTS "${dir}/${name}" AND NOT IS_DIRECTORY "${dir}/${name}")
      get_filename_component(found "${dir}/${name}" REALPATH)
      break()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# --- 1. What the client's files include --------------------------------------
file(GLOB_RECURSE client_files
  "${SOURCE_DIR}/client/*.cpp" "${SOURCE_DIR}/client/*.h"
  "${SOURCE_DIR}/tests/client/*.cpp" "${SOURCE_DIR}/tests/client/*.h")
if(NOT client_files)
  message(FATAL_ERROR "LayerRules: no client sources under ${SOURCE_DIR}")
endif()
set(includes_seen 0)
foreach(file ${client_files})
  includes_of("${file}" entries)
  foreach(entry ${entries})
    string(SUBSTRING "${entry}" 1 -1 name)
    math(EXPR includes_seen "${includes_seen} + 1")
    if(name MATCHES "^wx/")
      string(APPEND failures "  ${file}: includes <${name}>, a header of the engine's wx\n")
      continue()
    endif()
    # Where the compiler finds it; a name it cannot find is looked up in the
    # engine's own include folders, as it would be if they leaked out.
    find_include("${file}" "${entry}" found ${include_dirs} ${engine_include_dirs})
    string(FIND "${found}" "${engine_dir}/" at)
    if(at EQUAL 0 AND NOT found IN_LIST facade_headers)
      string(APPEND failures "  ${file}: includes \"${name}\", which is the engine's ${found}\n")
    endif()
  endforeach()
endforeach()
if(includes_seen EQUAL 0)
  message(FATAL_ERROR "LayerRules: no include line read")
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

# --- 3. The lower layers reach nothing above them ----------------------------
# Qt's folder: the one above QtCore.
set(qt_root "")
foreach(dir ${QT_INCLUDE_DIRS})
  get_filename_component(leaf "${dir}" NAME)
  if(leaf STREQUAL "QtCore")
    get_filename_component(qt_root "${dir}" DIRECTORY)
    break()
  endif()
endforeach()
if(NOT qt_root)
  message(FATAL_ERROR "LayerRules: no QtCore folder in ${QT_INCLUDE_DIRS}")
endif()
file(GLOB qt_modules LIST_DIRECTORIES true "${qt_root}/Qt*")
set(qt_gui_modules "${qt_root}/QtGui" "${qt_root}/QtWidgets")

# The Qt module a name is a header of ("" when none): <QString>, <QtCore/QString>
# and <qstring.h> alike.
function(qt_module_of name out)
  set(module "")
  foreach(dir ${qt_modules})
    get_filename_component(leaf "${dir}" NAME)
    if(EXISTS "${dir}/${name}" OR name MATCHES "^${leaf}/")
      set(module "${dir}")
      break()
    endif()
  endforeach()
  set(${out} "${module}" PARENT_SCOPE)
endfunction()

# Each rule: the layer, its folders, whether it may include Qt ("none", "no-gui"
# or "any"), and the folders of the tree it must not reach.
set(rules
  "platform|platform|none|client update webservice shared"
  "kadlibrary|kadlibrary|none|client update webservice shared"
  "NAT|NAT|none|client update webservice shared"
  "update|update|any|client"
  "webservice|webservice|no-gui|"
  "shared|shared|any|client update")
set(layer_includes_seen 0)
foreach(rule ${rules})
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 layer)
  list(GET parts 1 folder)
  list(GET parts 2 qt)
  list(GET parts 3 forbidden)
  string(REPLACE " " ";" forbidden "${forbidden}")
  set(layer_dirs "")
  if(EXISTS "${LAYER_DIRS}/${layer}.txt")
    file(STRINGS "${LAYER_DIRS}/${layer}.txt" layer_dirs)
    list(REMOVE_DUPLICATES layer_dirs)
  endif()
  file(GLOB_RECURSE layer_files "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h"
    "${SOURCE_DIR}/${folder}/*.cpp.in")
  if(NOT layer_files)
    string(APPEND failures "  no sources under ${SOURCE_DIR}/${folder}\n")
  endif()
  foreach(file ${layer_files})
    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
    includes_of("${file}" entries)
    foreach(entry ${entries})
      string(SUBSTRING "${entry}" 1 -1 name)
      math(EXPR layer_includes_seen "${layer_includes_seen} + 1")
      find_include("${file}" "${entry}" found ${layer_dirs})
      # A name of the tree's own, resolved or not, is judged by its folder.
      if(NOT found AND EXISTS "${SOURCE_DIR}/${name}" AND NOT IS_DIRECTORY "${SOURCE_DIR}/${name}")
        get_filename_component(found "${SOURCE_DIR}/${name}" REALPATH)
      endif()
      foreach(higher ${forbidden})
        string(FIND "${found}" "${SOURCE_DIR}/${higher}/" at)
        if(at EQUAL 0)
          string(APPEND failures "  ${shown}: includes \"${name}\", which is ${higher}/'s, a higher layer\n")
        endif()
      endforeach()
      if(qt STREQUAL "any")
        continue()
      endif()
      string(FIND "${found}" "${SOURCE_DIR}/" in_tree)
      if(in_tree EQUAL 0)
        continue()
      endif()
      qt_module_of("${name}" module)
      if(module AND qt STREQUAL "none")
        string(APPEND failures "  ${shown}: includes <${name}>, a Qt header\n")
      elseif(module IN_LIST qt_gui_modules)
        string(APPEND failures "  ${shown}: includes <${name}>, a header of Qt's GUI modules\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "A layer reaches one above it:\n${failures}")
endif()
message(STATUS "${layer_includes_seen} includes of the lower layers: each reaches only downward")
