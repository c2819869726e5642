# Run last by `cmake --install`: writes the list of every file installed, and
# of the folders the install created (each ending in '/'), into the prefix, so
# that `make uninstall` (cmake/Uninstall.cmake) finds what to take away even
# when this build is gone. Set before it runs: LUMIDEX_RECORD (where the list
# goes) and LUMIDEX_NEW_FOLDERS (from InstallFolders.cmake).
set(content "")
string(LENGTH "$ENV{DESTDIR}" skip)
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  string(SUBSTRING "${file}" ${skip} -1 file)
  string(APPEND content "${file}\n")
endforeach()
string(APPEND content "${LUMIDEX_RECORD}\n")
foreach(folder IN LISTS LUMIDEX_NEW_FOLDERS)
  string(APPEND content "${folder}/\n")
endforeach()
message(STATUS "Installing: $ENV{DESTDIR}${LUMIDEX_RECORD}")
file(WRITE "$ENV{DESTDIR}${LUMIDEX_RECORD}" "${content}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "$ENV{DESTDIR}${LUMIDEX_RECORD}")
