# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged files of the Debian
# package, before they are packed: turns the plain install layout into the one
# Debian policy and lintian ask for.
#   - the manual page is compressed with gzip -9n;
#   - the licence becomes usr/share/doc/trellisan/copyright, in the
#     machine-readable copyright format (the text itself stays in LICENSE);
#   - a native package's changelog.gz is made from CHANGELOG.md;
#   - zsh's completion moves to the directory Debian's zsh reads;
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

# changelog.gz: an entry for every version of CHANGELOG.md, newest first,
# dated by its heading ("## 2.5 - 2026-12-24"), each "- " item a "*" one.
# The newest must be the version packaged.
file(STRINGS "${CPACK_TRELLISAN_CHANGELOG}" changelog_lines)
set(changelog "")
set(newest "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^## ([^ ]+) - ([0-9]+-[0-9]+-[0-9]+)$")
    set(version "${CMAKE_MATCH_1}")
    execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2}" OUTPUT_VARIABLE date
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "debian-layout: CHANGELOG.md: no date in '${line}'")
    endif()
    if(newest STREQUAL "")
      set(newest "${version}")
    else()
      string(APPEND changelog "\n -- ${CPACK_PACKAGE_CONTACT}  ${entry_date}\n\n")
    endif()
    set(entry_date "${date}")
    string(APPEND changelog "${CPACK_PACKAGE_NAME} (${version}) unstable; urgency=medium\n\n")
  elseif(newest STREQUAL "")
    continue()
  elseif(line MATCHES "^- (.*)$")
    string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  +(.*)$")
    string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "debian-layout: CHANGELOG.md: not an item: '${line}'")
  endif()
endforeach()
if(NOT newest STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR
          "debian-layout: CHANGELOG.md's newest version is '${newest}', not ${CPACK_PACKAGE_VERSION}")
endif()
string(APPEND changelog "\n -- ${CPACK_PACKAGE_CONTACT}  ${entry_date}\n")
file(WRITE "${doc}/changelog" "${changelog}")
# changelog.gz holds it; the Markdown copy is for plain installs.
file(REMOVE "${doc}/CHANGELOG.md")
gzip_n("${doc}/changelog")

# Debian's zsh reads vendor completions from vendor-completions.
file(MAKE_DIRECTORY "${root}/share/zsh/vendor-completions")
file(RENAME "${root}/share/zsh/site-functions/_${CPACK_PACKAGE_NAME}"
     "${root}/share/zsh/vendor-completions/_${CPACK_PACKAGE_NAME}")
file(REMOVE_RECURSE "${root}/share/zsh/site-functions")

execute_process(COMMAND "${CPACK_TRELLISAN_STRIP}" --remove-section=.comment
                        --remove-section=.note --strip-unneeded
                        "${root}/bin/${CPACK_PACKAGE_NAME}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "debian-layout: strip failed")
endif()
