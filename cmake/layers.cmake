# velt_layer(<target> DIRS <folder under src>... [EXCLUDE <file>...] LINKS <target>...)
#
# A static library of every .cpp under the given folders of src/. Its include
# root is a folder of the build tree holding links to its own folders only;
# the layers it links add theirs, so a source sees exactly its own layer and
# the layers below, and "#include "app/..."" from the pkg layer fails to
# compile instead of quietly working.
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
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${include_root})
  target_compile_definitions(${target} PUBLIC BOOST_ASIO_NO_DEPRECATED)
  target_link_libraries(${target} PUBLIC ${LAYER_LINKS})
endfunction()
