# Run first by `cmake --install`: finds the folders this install is about to
# create, so that `make uninstall` can take them away again once they are
# empty, and never a folder that was there before (a user's own
# ~/.local/share/applications stays). The install is first rehearsed into a
# scratch folder through DESTDIR, which every install rule honours; each folder
# made there that does not exist yet for real is one the install creates.
# Set before it runs: LUMIDEX_BUILD (this build) and LUMIDEX_RECORD (the list
# of installed files). Sets LUMIDEX_NEW_FOLDERS.
set(rehearsal "${LUMIDEX_BUILD}/install-rehearsal")
file(REMOVE_RECURSE "${rehearsal}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${rehearsal}$ENV{DESTDIR}"
          ${CMAKE_COMMAND} "-DCMAKE_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX}"
                           "-DCMAKE_INSTALL_CONFIG_NAME=${CMAKE_INSTALL_CONFIG_NAME}"
                           -DCMAKE_INSTALL_COMPONENT=Unspecified -P "${LUMIDEX_BUILD}/cmake_install.cmake"
  OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Could not rehearse the install: ${errors}")
endif()

set(LUMIDEX_NEW_FOLDERS "")
file(GLOB_RECURSE made LIST_DIRECTORIES true "${rehearsal}/*")
string(LENGTH "${rehearsal}$ENV{DESTDIR}" skip)
foreach(path IN LISTS made)
  if(IS_DIRECTORY "${path}")
    string(SUBSTRING "${path}" ${skip} -1 folder)
    if(NOT IS_DIRECTORY "$ENV{DESTDIR}${folder}")
      list(APPEND LUMIDEX_NEW_FOLDERS "${folder}")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE "${rehearsal}")

# The list itself is written after the rehearsal, in a folder of its own.
get_filename_component(folder "${LUMIDEX_RECORD}" DIRECTORY)
while(NOT folder MATCHES "^/?$" AND NOT IS_DIRECTORY "$ENV{DESTDIR}${folder}")
  list(APPEND LUMIDEX_NEW_FOLDERS "${folder}")
  get_filename_component(folder "${folder}" DIRECTORY)
endwhile()

# An install over an earlier one keeps the folders that one created.
if(EXISTS "$ENV{DESTDIR}${LUMIDEX_RECORD}")
  file(STRINGS "$ENV{DESTDIR}${LUMIDEX_RECORD}" earlier REGEX "/$")
  foreach(entry IN LISTS earlier)
    string(REGEX REPLACE "/$" "" folder "${entry}")
    if(IS_DIRECTORY "$ENV{DESTDIR}${folder}")
      list(APPEND LUMIDEX_NEW_FOLDERS "${folder}")
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES LUMIDEX_NEW_FOLDERS)
