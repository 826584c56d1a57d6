# The table of archive kinds (src/platform/archive_kinds.h) as the build and the package need it:
# the front ends' names, which become links to the one program, and the Debian tools the readers
# start, which the package depends on or recommends.
#
#   include(cmake/archive_kinds.cmake)
#   morvelan_archive_kinds(<front ends> <depended tools> <recommended tools>)
#
# Run as a script, it gives the package's substitution variables (debian/rules):
#   cmake -DSUBSTVARS=<file> -P cmake/archive_kinds.cmake
# appends morvelan:ToolDepends and morvelan:ToolRecommends (", " between names) to <file>.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

set(MORVELAN_ARCHIVE_KINDS_HEADER ${CMAKE_CURRENT_LIST_DIR}/../src/platform/archive_kinds.h)

function(morvelan_archive_kinds frontEndsVar dependsVar recommendsVar)
  # Each row up to its closing parenthesis, without the backslash that goes on to the next line.
  file(READ ${MORVELAN_ARCHIVE_KINDS_HEADER} header)
  string(REGEX MATCHALL "\n  X\\([^\n)]*\\)" rows "${header}")
  if(NOT rows)
    message(FATAL_ERROR "No rows of archive kinds in ${MORVELAN_ARCHIVE_KINDS_HEADER}")
  endif()
  set(quoted "\"([^\"]*)\"")
  set(frontEnds "")
  set(depends "")
  set(recommends "")
  foreach(row IN LISTS rows)
    # X(id, name, extensions, front end, command, tool, need, ...)
    if(NOT row MATCHES "^\n  X\\([A-Za-z0-9]+, *${quoted}, *${quoted}, *${quoted}, *${quoted}, *${quoted}, *${quoted},")
      message(FATAL_ERROR "A row of archive kinds the build cannot read: ${row}")
    endif()
    list(APPEND frontEnds ${CMAKE_MATCH_3})
    if(CMAKE_MATCH_6 STREQUAL "depends")
      list(APPEND depends ${CMAKE_MATCH_5})
    elseif(CMAKE_MATCH_6 STREQUAL "recommends")
      list(APPEND recommends ${CMAKE_MATCH_5})
    elseif(NOT CMAKE_MATCH_6 STREQUAL "" OR NOT CMAKE_MATCH_5 STREQUAL "")
      message(FATAL_ERROR "A tool needs \"depends\" or \"recommends\": ${row}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES frontEnds)
  list(REMOVE_DUPLICATES depends)
  list(SORT depends)
  list(REMOVE_DUPLICATES recommends)
  list(SORT recommends)
  # A tool both depended on and recommended is depended on.
  foreach(tool IN LISTS depends)
    list(REMOVE_ITEM recommends ${tool})
  endforeach()
  set(${frontEndsVar} ${frontEnds} PARENT_SCOPE)
  set(${dependsVar} ${depends} PARENT_SCOPE)
  set(${recommendsVar} ${recommends} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT SUBSTVARS)
    message(FATAL_ERROR "Give -DSUBSTVARS=<file>")
  endif()
  morvelan_archive_kinds(frontEnds depends recommends)
  list(JOIN depends ", " dependsText)
  list(JOIN recommends ", " recommendsText)
  file(APPEND ${SUBSTVARS} "morvelan:ToolDepends=${dependsText}\nmorvelan:ToolRecommends=${recommendsText}\n")
endif()
