# Run by CPack on its staging directory, before the package is made, to give the files the form
# Debian expects whoever builds the package: the copyright and changelog files every package has
# (only the package installs them), directories 0755 whatever the builder's umask (CMake makes them
# through it), and manual pages and the changelog compressed with gzip -9n, so that the package is
# the same however often it is built.

set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")

# The copyright file in Debian's machine-readable form, which names the MIT licence Expat, made
# from LICENSE: each line of the licence's terms indented by a space, an empty one written " .".
file(READ "${CPACK_TONESTEP_LICENSE}" license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)")
  message(FATAL_ERROR "${CPACK_TONESTEP_LICENSE} has no copyright line")
endif()
set(copyright "${CMAKE_MATCH_1}")
string(FIND "${license}" "Permission is hereby granted" terms_start)
string(SUBSTRING "${license}" ${terms_start} -1 terms)
string(STRIP "${terms}" terms)
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(WRITE "${doc}/copyright" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: ${copyright}
License: Expat
 ${terms}
")
file(COPY_FILE "${CPACK_TONESTEP_DEBIAN_CHANGELOG}" "${doc}/changelog")
foreach(path "${doc}/copyright" "${doc}/changelog")
  file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  elseif(path MATCHES "/share/man/man[1-9]/[^/]+\\.[1-9]$" OR path STREQUAL "${doc}/changelog")
    execute_process(COMMAND gzip -9nf "${path}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip could not compress ${path}")
    endif()
  endif()
endforeach()
