# Removes what `make install` wrote: every file of the list that CMake wrote
# while installing (install_manifest.txt, which make install keeps in the
# installed documentation directory), then the list itself, and the
# directories left empty that are the project's own or that the install
# made (install_directories.txt beside it). Directories that were there
# before (bin/, share/man/man1/, ...) stay.
#   cmake -P cmake/uninstall.cmake PREFIX/share/doc/trellisan/install_manifest.txt
set(manifest "${CMAKE_ARGV3}")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "Nothing to uninstall: no ${manifest} (make install writes it)")
endif()
file(STRINGS "${manifest}" installed)
list(APPEND installed "${manifest}")
set(directories "")
get_filename_component(doc "${manifest}" DIRECTORY)
if(EXISTS "${doc}/install_directories.txt")
  file(STRINGS "${doc}/install_directories.txt" directories)
  list(APPEND installed "${doc}/install_directories.txt")
endif()
foreach(file IN LISTS installed)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
  # The directories below the project's own one, nearest first.
  get_filename_component(directory "${file}" DIRECTORY)
  while(directory MATCHES "/trellisan(/|$)")
    list(APPEND directories "${directory}")
    get_filename_component(directory "${directory}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES directories)
# Deepest first, so that a parent is empty by the time it comes.
list(SORT directories)
list(REVERSE directories)
foreach(directory IN LISTS directories)
  file(GLOB left "${directory}/*" "${directory}/.*")
  if(IS_DIRECTORY "${directory}" AND left STREQUAL "")
    message(STATUS "Removing ${directory}/")
    file(REMOVE_RECURSE "${directory}")
  endif()
endforeach()
