# velt_layer(<target> DIRS <folder under src>... [EXCLUDE <file>...] LINKS <target>...)
#
# A static library of every .cpp under the given folders of src/. Its include
# root is a folder of the build tree holding links to its own folders only;
# the layers it links add theirs, so a source sees exactly its own layer and
# the layers below, and "#include "app/..."" from the pkg layer fails to
# compile instead of quietly working.
#
# A file named "<name>_linux.cpp" is built only for Linux and one named
# "<name>_windows.cpp" only for Windows: where the platforms differ, each has
# its own file behind one header.
function(velt_platform_sources out_var)
  set(kept)
  foreach(file ${ARGN})
    if(file MATCHES "_linux\\.cpp$" AND NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
      continue()
    endif()
    if(file MATCHES "_windows\\.cpp$" AND NOT WIN32)
      continue()
    endif()
    list(APPEND kept ${file})
  endforeach()
  set(${out_var} ${kept} PARENT_SCOPE)
endfunction()

function(velt_layer target)
  cmake_parse_arguments(LAYER "" "" "DIRS;EXCLUDE;LINKS" ${ARGN})
  set(include_root ${CMAKE_BINARY_DIR}/layers/${target})
  file(MAKE_DIRECTORY ${include_root})
  set(sources)
  foreach(dir ${LAYER_DIRS})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${dir} ${include_root}/${dir} SYMBOLIC)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(file ${LAYER_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/src/${file})
  endforeach()
  velt_platform_sources(sources ${sources})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${include_root})
  target_compile_definitions(${target} PUBLIC BOOST_ASIO_NO_DEPRECATED)
  target_link_libraries(${target} PUBLIC ${LAYER_LINKS})
endfunction()
