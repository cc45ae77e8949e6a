# The release number exists once, in project(); code gets it from a header
# generated here: #include <hushwarden/version.h>, target hushwarden::version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
               ${PROJECT_BINARY_DIR}/generated/hushwarden/version.h @ONLY)

add_library(hushwarden_version INTERFACE)
add_library(hushwarden::version ALIAS hushwarden_version)
target_include_directories(hushwarden_version INTERFACE
  $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>)
