# A Debian package of the install: cpack -G DEB in a Release build tree.
set(CPACK_PACKAGE_NAME hushwarden)
set(CPACK_PACKAGE_VENDOR "the hushwarden developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "message-filter plug-in for a graphical chat server")
set(CPACK_PACKAGE_DESCRIPTION
  "hushwarden is loaded by a graphical multi-user chat server and screens every\n"
  "message a client sends. It refuses chat abuse (several sound cues in one\n"
  "line, over-long or banned sound names, face-mark spam) and malformed\n"
  "avatar, prop and drawing messages, and gives operators in-chat commands.\n"
  "The package also holds hushwarden-host, which runs the plug-in in a\n"
  "stand-in host, and the plug-in's pattern engine as a library.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(HUSHWARDEN_PACKAGE_MAINTAINER "hushwarden developers <maintainers@hushwarden.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${HUSHWARDEN_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Dependencies from the binaries themselves (dpkg-shlibdeps). The shlibs file
# for libhushwarden-re is written here rather than by CPack, which would also
# look for a SONAME in the plug-in (loaded by path, it has none) and warn.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(hushwarden_debian ${PROJECT_BINARY_DIR}/debian)
file(WRITE ${hushwarden_debian}/shlibs
     "libhushwarden-re ${PROJECT_VERSION_MAJOR} hushwarden (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${hushwarden_debian}/shlibs
    ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)

# What only the package holds, beside the plain install: the copyright file,
# a Debian changelog pointing at CHANGELOG.md, and the lintian overrides.
# The release date comes from the first heading of CHANGELOG.md.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md hushwarden_release REGEX "^## " LIMIT_COUNT 1)
string(REGEX MATCH "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]" hushwarden_release_date
       "${hushwarden_release}")
execute_process(COMMAND date -u -R -d "${hushwarden_release_date}"
                OUTPUT_VARIABLE HUSHWARDEN_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE date_result ERROR_QUIET)
if(NOT date_result EQUAL 0 OR NOT hushwarden_release_date)
  string(TIMESTAMP HUSHWARDEN_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${hushwarden_debian}/changelog @ONLY)
add_custom_command(OUTPUT ${hushwarden_debian}/changelog.gz
  COMMAND gzip -9 -n -c ${hushwarden_debian}/changelog > ${hushwarden_debian}/changelog.gz
  DEPENDS ${hushwarden_debian}/changelog VERBATIM)
add_custom_target(hushwarden_debian_changelog ALL DEPENDS ${hushwarden_debian}/changelog.gz)
install(FILES ${hushwarden_debian}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME hushwarden
        COMPONENT debian EXCLUDE_FROM_ALL)
# Everything of the plain install, then the package's own files.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};hushwarden;ALL;/" "${PROJECT_BINARY_DIR};hushwarden;debian;/")

include(CPack)
