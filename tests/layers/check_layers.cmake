# The folders of src/ are layers: a file includes only its own folder and the
# folders below it. This script reads every #include "folder/..." of src/ and
# fails on one that points up the layers, and on a folder that has no place
# in them.
#
#   cmake -DSRC=<src dir> [-DREADME=<README.md>] -P check_layers.cmake

# Lowest first. The README's Layout section names them in this order too.
set(QOR_LAYERS platform interp data weights engine landmarks links lik trees search macro win)

if(NOT SRC)
  message(FATAL_ERROR "usage: cmake -DSRC=<src dir> [-DREADME=<file>] -P check_layers.cmake")
endif()

get_filename_component(SRC ${SRC} ABSOLUTE)
set(include_regex "^[ \t]*#[ \t]*include[ \t]*\"([a-z_0-9]+)/[^\"]*\"")
file(GLOB_RECURSE sources RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp ${SRC}/*.inc ${SRC}/*.hpp)
list(SORT sources)
file(GLOB folders RELATIVE ${SRC} LIST_DIRECTORIES true ${SRC}/*)

set(problems "")
set(upward "")
foreach(folder ${folders})
  if(IS_DIRECTORY ${SRC}/${folder})
    list(FIND QOR_LAYERS ${folder} rank)
    if(rank EQUAL -1)
      string(APPEND problems "  src/${folder}/ has no place in the layers: give it one in check_layers.cmake and the README\n")
    endif()
  endif()
endforeach()

foreach(source ${sources})
  if(NOT source MATCHES "^([^/]+)/")
    continue()  # the program entries beside the folders belong to no layer
  endif()
  list(FIND QOR_LAYERS ${CMAKE_MATCH_1} from_rank)
  file(STRINGS ${SRC}/${source} lines REGEX "${include_regex}")
  foreach(line ${lines})
    string(REGEX MATCH "${include_regex}" included "${line}")
    set(to_folder ${CMAKE_MATCH_1})
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${included}")
    list(FIND QOR_LAYERS ${to_folder} to_rank)
    if(to_rank GREATER from_rank)
      list(APPEND upward "src/${source} -> ${included}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES upward)

foreach(entry ${upward})
  string(APPEND problems "  upward include: ${entry}\n")
endforeach()

# The README names the layers in the same order, one line each.
if(README)
  file(READ ${README} readme)
  set(named "")
  string(FIND "${readme}" "\n## Layout" layout_at)
  if(NOT layout_at EQUAL -1)
    string(SUBSTRING "${readme}" ${layout_at} -1 layout)
    string(SUBSTRING "${layout}" 1 -1 layout)
    string(FIND "${layout}" "\n## " layout_end)
    string(SUBSTRING "${layout}" 0 ${layout_end} layout)
    string(REGEX MATCHALL "\n[0-9]+\\. `src/[a-z_0-9]+/`" entries "${layout}")
    foreach(entry ${entries})
      string(REGEX REPLACE ".*`src/([a-z_0-9]+)/`" "\\1" entry "${entry}")
      list(APPEND named ${entry})
    endforeach()
  endif()
  if(NOT named STREQUAL QOR_LAYERS)
    list(JOIN named ", " named_text)
    list(JOIN QOR_LAYERS ", " layers_text)
    string(APPEND problems "  the README's Layout section names the layers as (${named_text}), the check as (${layers_text})\n")
  endif()
endif()

if(problems)
  list(JOIN QOR_LAYERS ", " layers_text)
  message(FATAL_ERROR "Layers, lowest first: ${layers_text}\n${problems}")
endif()
message(STATUS "layers hold: no include points up")
