# The layers of the tree: one target per area (a folder), each area's headers visible only to
# the targets that link it, and the graph of the areas written down for the layer check.
#
# Headers are included by their path from the top of the tree ("platform/kit/adoibquery.h"),
# but no target gets the top of the tree as an include folder. Each area publishes its own
# folder through a folder of the build that holds only a link to it
# (build/include/<target>/platform/kit), so a file that includes a header of an area its
# target does not link fails to compile.

# Makes <folder> (relative to the top of the tree) visible under its own path to <target>
# and to what links it. A folder is published by one target only, so that every header is
# reached by one path.
function(lrc_publish target folder)
  get_property(publisher GLOBAL PROPERTY LRC_PUBLISHER_${folder})
  if(publisher)
    message(FATAL_ERROR "${folder} is published by ${publisher} already")
  endif()
  set_property(GLOBAL PROPERTY LRC_PUBLISHER_${folder} ${target})
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  cmake_path(GET folder PARENT_PATH parent)
  file(MAKE_DIRECTORY ${root}/${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} RESULT failed SYMBOLIC)
  if(failed)
    message(FATAL_ERROR "cannot link ${root}/${folder}: ${failed}")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# Declares <target> as an area of <folder>: publishes the folder (unless another target of the
# same folder did) and records the target for the layer graph. What the area depends on is
# what the target links (target_link_libraries), read when the graph is written.
function(lrc_area target folder)
  get_property(publisher GLOBAL PROPERTY LRC_PUBLISHER_${folder})
  if(NOT publisher)
    lrc_publish(${target} ${folder})
  endif()
  set_property(GLOBAL APPEND PROPERTY LRC_AREA_TARGETS ${target})
  set_property(GLOBAL PROPERTY LRC_AREA_FOLDER_${target} ${folder})
endfunction()

# Declares a shared library made of the objects of some areas: linking it counts as
# depending on the given areas (its top ones; those under them come with them).
function(lrc_carrier target)
  set_property(GLOBAL PROPERTY LRC_CARRIED_${target} ${ARGN})
endfunction()

# Writes <build>/layers.txt: one line per area folder, "folder: folder folder ...", naming
# the folders of the areas it links directly. cmake/check-layers.py reads it.
function(lrc_write_layers)
  get_property(targets GLOBAL PROPERTY LRC_AREA_TARGETS)
  set(folders "")
  foreach(t ${targets})
    get_property(folder GLOBAL PROPERTY LRC_AREA_FOLDER_${t})
    list(APPEND folders ${folder})
    get_target_property(links ${t} LINK_LIBRARIES)
    if(NOT links)
      set(links "")
    endif()
    foreach(item ${links})
      string(REGEX REPLACE "::@.*$" "" item "${item}")
      get_property(carried GLOBAL PROPERTY LRC_CARRIED_${item})
      if(NOT carried)
        set(carried ${item})
      endif()
      foreach(dep ${carried})
        get_property(dep_folder GLOBAL PROPERTY LRC_AREA_FOLDER_${dep})
        if(dep_folder AND NOT dep_folder STREQUAL folder)
          list(APPEND deps_${folder} ${dep_folder})
        endif()
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  list(SORT folders)
  set(text "# Area folders and the area folders each links directly (written by CMake).\n")
  foreach(folder ${folders})
    set(deps ${deps_${folder}})
    if(deps)
      list(REMOVE_DUPLICATES deps)
      list(SORT deps)
    endif()
    list(JOIN deps " " deps)
    string(APPEND text "${folder}: ${deps}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/layers.txt "${text}")
endfunction()
