# Installation, relocatable: nothing installed names the prefix it was built
# for. The plug-in goes under lib/hushwarden/, the tools under bin/, the
# host-boundary and engine headers under include/hushwarden/, the engine
# library with a CMake package and pkg-config files under lib/, documents,
# examples, man pages and completions under share/.
include(CMakePackageConfigHelpers)

set(HUSHWARDEN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/hushwarden)
set(HUSHWARDEN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

add_library(hushwarden_headers INTERFACE)
add_library(hushwarden::headers ALIAS hushwarden_headers)
set_target_properties(hushwarden_headers PROPERTIES EXPORT_NAME headers)
target_include_directories(hushwarden_headers INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/hushwarden>)

set_target_properties(hushwarden PROPERTIES EXPORT_NAME hushwarden)
install(TARGETS hushwarden_headers hushwarden_re hushwarden_re_static EXPORT hushwardenTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The plug-in is loaded by path, never linked: it goes into a folder of its own.
install(TARGETS hushwarden EXPORT hushwardenTargets LIBRARY DESTINATION ${HUSHWARDEN_PLUGIN_DIR})
install(FILES host/s-pluginapi.h host/s-serverpublic.h host/m-protocol.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hushwarden/host)
install(FILES regexp/regexp.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hushwarden/regexp)

foreach(tool hushwarden-host hushwarden-re)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# CMake package: hushwarden::re, hushwarden::re_static, hushwarden::headers,
# hushwarden::hushwarden. Its files find the prefix from where they lie.
install(EXPORT hushwardenTargets NAMESPACE hushwarden:: DESTINATION ${HUSHWARDEN_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/hushwardenConfig.cmake.in
  ${PROJECT_BINARY_DIR}/hushwardenConfig.cmake INSTALL_DESTINATION ${HUSHWARDEN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/hushwardenConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/hushwardenConfig.cmake
              ${PROJECT_BINARY_DIR}/hushwardenConfigVersion.cmake
        DESTINATION ${HUSHWARDEN_CMAKE_DIR})

# pkg-config: the prefix is found from the .pc file's own folder, so the
# tree can be moved (or unpacked from the .deb anywhere) and still works.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    message(FATAL_ERROR "CMAKE_INSTALL_${dir} must be relative to the prefix for a "
                        "relocatable install, not ${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
file(RELATIVE_PATH HUSHWARDEN_PC_TO_PREFIX /root/${HUSHWARDEN_PKGCONFIG_DIR} /root)
string(REGEX REPLACE "/$" "" HUSHWARDEN_PC_TO_PREFIX ${HUSHWARDEN_PC_TO_PREFIX})
foreach(pc hushwarden hushwarden-re)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${HUSHWARDEN_PKGCONFIG_DIR})
endforeach()

# Documents and examples, laid out as in the source tree so that the links
# between them, and to the pictures of the performance page, resolve where
# they are installed.
install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB hushwarden_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${hushwarden_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
file(GLOB hushwarden_pictures CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/performance/*.png)
install(FILES ${hushwarden_pictures} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs/performance)
file(GLOB hushwarden_sessions CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.session)
install(FILES examples/bad-sounds.txt examples/engine.c ${hushwarden_sessions}
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Man pages, compressed (as man and Debian expect), one folder per section.
file(GLOB hushwarden_man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.[1-9])
set(hushwarden_man_outputs "")
foreach(page ${hushwarden_man_pages})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([1-9])$" "\\1" section ${name})
  set(out ${PROJECT_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${page} > ${out}
    DEPENDS ${page} VERBATIM)
  list(APPEND hushwarden_man_outputs ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(hushwarden_man ALL DEPENDS ${hushwarden_man_outputs})

# Bash completions, named after their command so that bash-completion finds them.
file(GLOB hushwarden_completions CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/completion/*)
foreach(script ${hushwarden_completions})
  get_filename_component(name ${script} NAME)
  string(REGEX REPLACE "\\.(bash|sh)$" "" command ${name})
  install(FILES ${script} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${command})
endforeach()
