# Installation: the plug-in, the host-boundary headers, a CMake package and a
# pkg-config file for hosts and other callers of the pattern routines.
include(CMakePackageConfigHelpers)

set(HUSHWARDEN_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/hushwarden)

add_library(hushwarden_headers INTERFACE)
add_library(hushwarden::headers ALIAS hushwarden_headers)
set_target_properties(hushwarden_headers PROPERTIES EXPORT_NAME headers)
target_include_directories(hushwarden_headers INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/hushwarden>)

set_target_properties(hushwarden PROPERTIES EXPORT_NAME hushwarden)
install(TARGETS hushwarden hushwarden_headers EXPORT hushwardenTargets
        LIBRARY DESTINATION ${HUSHWARDEN_PLUGIN_DIR})
install(FILES host/s-pluginapi.h host/s-serverpublic.h host/m-protocol.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hushwarden/host)
install(FILES regexp/regexp.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hushwarden/regexp)
install(FILES examples/bad-sounds.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/hushwarden OPTIONAL)

install(EXPORT hushwardenTargets NAMESPACE hushwarden::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/hushwarden)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/hushwardenConfig.cmake.in
  ${PROJECT_BINARY_DIR}/hushwardenConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/hushwarden)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/hushwardenConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/hushwardenConfig.cmake
              ${PROJECT_BINARY_DIR}/hushwardenConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/hushwarden)

configure_file(${CMAKE_CURRENT_LIST_DIR}/hushwarden.pc.in ${PROJECT_BINARY_DIR}/hushwarden.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/hushwarden.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET hushwarden-host)
  install(TARGETS hushwarden-host hushwarden-re RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
