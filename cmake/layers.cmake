# The plug-in's layers see only the headers of what they link. The repository
# root is no include folder of theirs: each folder's headers are linked into a
# folder of the build tree of their own, and a target that links the layer
# finds "<folder>/<header>" there, so an include of a layer it does not link
# fails to build.
#
#   hushwarden_headers_of(<name> <folder> <header>...)
#
# makes the INTERFACE target hushwarden_<name> (alias hushwarden::<name>)
# through which exactly those headers of <folder> are found.
function(hushwarden_headers_of name folder)
  set(stage ${PROJECT_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${stage})
  file(MAKE_DIRECTORY ${stage}/${folder})
  foreach(header ${ARGN})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${folder}/${header})
      message(FATAL_ERROR "hushwarden_headers_of(${name}): no ${folder}/${header}")
    endif()
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${header} ${stage}/${folder}/${header}
         SYMBOLIC)
  endforeach()
  add_library(hushwarden_${name} INTERFACE)
  add_library(hushwarden::${name} ALIAS hushwarden_${name})
  target_include_directories(hushwarden_${name} INTERFACE $<BUILD_INTERFACE:${stage}>)
endfunction()
