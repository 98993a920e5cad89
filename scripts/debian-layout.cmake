# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged files of the Debian
# package, before they are packed: turns the plain install layout into the one
# Debian policy and lintian ask for.
#   - the manual page is compressed with gzip -9n;
#   - the licence becomes usr/share/doc/trellisan/copyright, in the
#     machine-readable copyright format (the text itself stays in LICENSE);
#   - a native package's changelog.gz is written for this version;
#   - the binary loses the sections that Debian's own strip removes.

# Other generators (an archive, say) take the plain install layout.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
if(NOT EXISTS "${root}/bin/${CPACK_PACKAGE_NAME}")
  message(FATAL_ERROR "debian-layout: nothing staged under ${root}")
endif()

function(gzip_n file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "debian-layout: gzip ${file} failed")
  endif()
endfunction()

gzip_n("${root}/share/man/man1/${CPACK_PACKAGE_NAME}.1")

# copyright: the MIT text of LICENSE under a header, each line indented by
# one space and empty lines written as " .".
file(STRINGS "${doc}/LICENSE" licence_lines)
file(REMOVE "${doc}/LICENSE")
set(holder "")
set(body "")
set(in_text FALSE)
foreach(line IN LISTS licence_lines)
  if(line MATCHES "^Copyright \\(c\\) (.+)$")
    set(holder "${CMAKE_MATCH_1}")
  endif()
  # The licence proper begins after the title and copyright lines.
  if(line MATCHES "^Permission is hereby granted")
    set(in_text TRUE)
  endif()
  if(NOT in_text)
    continue()
  endif()
  if(line STREQUAL "")
    string(APPEND body " .\n")
  else()
    string(APPEND body " ${line}\n")
  endif()
endforeach()
if(holder STREQUAL "" OR body STREQUAL "")
  message(FATAL_ERROR "debian-layout: LICENSE is not the MIT text it should be")
endif()
file(WRITE "${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}

Files: *
Copyright: ${holder}
License: Expat
${body}")

# changelog.gz: one entry for the packaged version, dated now (or at
# SOURCE_DATE_EPOCH, for a reproducible package).
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
"${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Release ${CPACK_PACKAGE_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  ${date}
")
gzip_n("${doc}/changelog")

execute_process(COMMAND "${CPACK_TRELLISAN_STRIP}" --remove-section=.comment
                        --remove-section=.note --strip-unneeded
                        "${root}/bin/${CPACK_PACKAGE_NAME}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "debian-layout: strip failed")
endif()
