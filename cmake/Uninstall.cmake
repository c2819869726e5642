# cmake -DPREFIX=DIR -P cmake/Uninstall.cmake — takes away what `make install`
# put under DIR, by the list of files the install wrote there, and then the
# folders the install created (listed with a trailing '/') that are left empty.
if(NOT PREFIX)
  message(FATAL_ERROR "Give the prefix Lumidex was installed to: -DPREFIX=DIR")
endif()
set(record "${PREFIX}/share/lumidex/installed-files")
if(NOT EXISTS "${record}")
  message(FATAL_ERROR "Lumidex is not installed under ${PREFIX}: there is no ${record}")
endif()

file(STRINGS "${record}" entries)
set(folders "")
foreach(entry IN LISTS entries)
  if(entry MATCHES "/$")
    list(APPEND folders "${entry}")
  elseif(entry STREQUAL record)
    continue()
  elseif(EXISTS "${entry}" OR IS_SYMLINK "${entry}")
    message(STATUS "Removing: ${entry}")
    file(REMOVE "${entry}")
  endif()
endforeach()
file(REMOVE "${record}")

# Deepest first, so that a folder is empty once the folders in it are gone. A
# folder holding anything else, such as a file the user put there since, stays.
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  string(REGEX REPLACE "/$" "" folder "${folder}")
  file(GLOB inside LIST_DIRECTORIES true "${folder}/*")
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}" AND NOT inside)
    message(STATUS "Removing: ${folder}")
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()

# An install from before folders were listed leaves Lumidex's own folder.
file(GLOB left "${PREFIX}/share/lumidex/*")
if(NOT left)
  file(REMOVE_RECURSE "${PREFIX}/share/lumidex")
endif()
