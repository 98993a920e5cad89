# make install: installs the build into PREFIX, the program stripped as the
# .deb holds it, and keeps two lists in the installed documentation
# directory for make uninstall (cmake/uninstall.cmake): the files CMake
# wrote (install_manifest.txt) and the directories the install made
# (install_directories.txt), which were not there before it.
#   cmake -P cmake/install.cmake BUILD_DIR PREFIX
set(build "${CMAKE_ARGV3}")
set(prefix "${CMAKE_ARGV4}")
if(NOT IS_DIRECTORY "${build}" OR prefix STREQUAL "")
  message(FATAL_ERROR "usage: cmake -P cmake/install.cmake BUILD_DIR PREFIX")
endif()
get_filename_component(build "${build}" ABSOLUTE)
get_filename_component(prefix "${prefix}" ABSOLUTE)

function(install_into where)
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${build}" --prefix "${where}" --strip
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cmake --install ${build} failed")
  endif()
  file(STRINGS "${build}/install_manifest.txt" files)
  set(files "${files}" PARENT_SCOPE)
endfunction()

# Which directories the files go into, from an install into a scratch
# prefix; those missing under PREFIX are the ones the install makes.
set(scratch "${build}/install-scratch")
file(REMOVE_RECURSE "${scratch}")
install_into("${scratch}")
set(made "")
foreach(file IN LISTS files)
  file(RELATIVE_PATH relative "${scratch}" "${file}")
  get_filename_component(directory "${relative}" DIRECTORY)
  while(NOT directory STREQUAL "")
    if(NOT IS_DIRECTORY "${prefix}/${directory}")
      list(APPEND made "${prefix}/${directory}")
    endif()
    get_filename_component(directory "${directory}" DIRECTORY)
  endwhile()
endforeach()
file(REMOVE_RECURSE "${scratch}")
if(NOT IS_DIRECTORY "${prefix}")
  list(APPEND made "${prefix}")
endif()
list(REMOVE_DUPLICATES made)

install_into("${prefix}")
set(doc "${prefix}/share/doc/trellisan")
file(COPY_FILE "${build}/install_manifest.txt" "${doc}/install_manifest.txt")
list(JOIN made "\n" text)
file(WRITE "${doc}/install_directories.txt" "${text}\n")
