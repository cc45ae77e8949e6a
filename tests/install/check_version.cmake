# The release number is written in project() only; the texts that show it
# must agree: the first release heading of CHANGELOG.md and the version line
# that the README quotes from the server log.
#   -DVERSION=... -DSOURCE_DIR=...
set(problems "")
file(STRINGS ${SOURCE_DIR}/CHANGELOG.md heading REGEX "^## " LIMIT_COUNT 1)
if(NOT heading MATCHES "^## ${VERSION} - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  string(APPEND problems "CHANGELOG.md: the first release heading is '${heading}', "
                         "not '## ${VERSION} - YYYY-MM-DD'\n")
endif()
file(STRINGS ${SOURCE_DIR}/README.md quoted REGEX "hushwarden version [0-9]")
foreach(line IN LISTS quoted)
  string(REGEX MATCHALL "hushwarden version [0-9][0-9.]*[0-9]" found "${line}")
  foreach(text IN LISTS found)
    if(NOT text STREQUAL "hushwarden version ${VERSION}")
      string(APPEND problems "README.md quotes '${text}', not 'hushwarden version ${VERSION}'\n")
    endif()
  endforeach()
endforeach()
if(NOT problems STREQUAL "")
  message(FATAL_ERROR "${problems}")
endif()
