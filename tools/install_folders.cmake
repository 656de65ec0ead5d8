# Run by `cmake --install` before the files of one component are copied
# (install(CODE) in CMakeLists.txt). Appends to LUMEX_FOLDER_RECORD every
# folder on the way to each of LUMEX_FOLDERS (destinations relative to the
# install prefix, or absolute) that does not exist yet: the folders this
# install is about to create. tools/uninstall.sh removes those folders, and
# no other, once the files in them are gone and they are empty.
#
# The paths are written without DESTDIR, as the install manifest's are;
# the uninstall puts the same DESTDIR in front of both.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT IS_ABSOLUTE "${prefix}")
  get_filename_component(prefix "${prefix}" ABSOLUTE)
endif()
foreach(folder IN LISTS LUMEX_FOLDERS)
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${prefix}/${folder}")
  endif()
  get_filename_component(path "${folder}" ABSOLUTE)
  while(NOT EXISTS "$ENV{DESTDIR}${path}" AND NOT IS_SYMLINK "$ENV{DESTDIR}${path}")
    file(APPEND "${LUMEX_FOLDER_RECORD}" "${path}\n")
    get_filename_component(parent "${path}" DIRECTORY)
    if(parent STREQUAL path)
      break()
    endif()
    set(path "${parent}")
  endwhile()
endforeach()
