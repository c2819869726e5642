# Run by CPack once the install rules have filled the package's folder, before
# the package is made: adds what Debian asks of every package and the install
# rules leave out. CPACK_TEMPORARY_DIRECTORY is the package's root.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(doc "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME}")

# gzip -9n: the best compression, and no name or time in the header, so the
# same file always compresses to the same bytes.
function(compress source target)
  execute_process(COMMAND gzip -9n -c "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${source}")
  endif()
endfunction()

# The copyright in the machine-readable format, its license text taken from the
# project's LICENSE (from the grant on): each line indented, an empty one a dot.
file(READ "${CPACK_LUMIDEX_SOURCE_DIR}/LICENSE" license)
string(FIND "${license}" "Permission is hereby granted" grant)
if(grant EQUAL -1)
  message(FATAL_ERROR "LICENSE holds no MIT grant (\"Permission is hereby granted\") to put in the copyright")
endif()
string(SUBSTRING "${license}" ${grant} -1 license)
string(STRIP "${license}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " LUMIDEX_LICENSE_TEXT " ${license}")
configure_file("${CPACK_LUMIDEX_SOURCE_DIR}/resources/debian/copyright.in" "${doc}/copyright" @ONLY)

# The changelog of this version, dated now (or at SOURCE_DATE_EPOCH, for a
# build that must come out the same again).
string(TIMESTAMP LUMIDEX_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${CPACK_LUMIDEX_SOURCE_DIR}/resources/debian/changelog.in" "${CPACK_LUMIDEX_CONTROL_DIR}/changelog"
               @ONLY)
compress("${CPACK_LUMIDEX_CONTROL_DIR}/changelog" "${doc}/changelog.Debian.gz")

# Manual pages are installed plain; a package carries them compressed.
file(GLOB_RECURSE pages "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/man/*")
foreach(page IN LISTS pages)
  if(NOT page MATCHES "\\.gz$")
    compress("${page}" "${page}.gz")
    file(REMOVE "${page}")
  endif()
endforeach()

# Every file under /etc is configuration the administrator may change, which
# an upgrade must not overwrite unasked.
file(GLOB_RECURSE settings RELATIVE "${root}" "${root}/etc/*")
list(SORT settings)
set(conffiles "")
foreach(file IN LISTS settings)
  string(APPEND conffiles "/${file}\n")
endforeach()
file(WRITE "${CPACK_LUMIDEX_CONTROL_DIR}/conffiles" "${conffiles}")
