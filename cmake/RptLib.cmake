# Each library shows its users its own folder and nothing else: the folder is linked
# into a per-target include tree under the build folder, keeping the spelling
# "platform/db/DataSet.h". A library sees a header only if it links the library that
# owns it, so an include that reaches up the layers fails to compile.

# rpt_expose_folder(<target> <folder relative to the source root>)
function(rpt_expose_folder target folder)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# rpt_glob_library(<target> DIRS <folders>... LINK <libs>...)
# Builds a static library from every .cpp/.h under the given folders (relative to the
# current source folder); folders with no sources yet produce no target, so the tree
# builds while parts are still missing. LINK names only what the sources include.
function(rpt_glob_library target)
  cmake_parse_arguments(ARG "" "" "DIRS;LINK" ${ARGN})
  set(srcs)
  foreach(d ${ARG_DIRS})
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.qrc)
    list(APPEND srcs ${s})
  endforeach()
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(${target} STATIC ${srcs})
    foreach(d ${ARG_DIRS})
      get_filename_component(abs ${CMAKE_CURRENT_SOURCE_DIR}/${d} ABSOLUTE)
      file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${abs})
      rpt_expose_folder(${target} ${folder})
    endforeach()
    target_link_libraries(${target} PUBLIC ${ARG_LINK})
    set_property(GLOBAL APPEND PROPERTY RPT_LIBRARIES ${target})
  endif()
endfunction()

# rpt_link_if_present(<target> <libs>...): links the libraries that exist so far.
function(rpt_link_if_present target)
  foreach(l ${ARGN})
    if(TARGET ${l})
      target_link_libraries(${target} PUBLIC ${l})
    endif()
  endforeach()
endfunction()
