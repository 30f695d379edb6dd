# Which folders a tree builds. A folder is built when it has a CMakeLists.txt,
# and every build checks that again (CONFIGURE_DEPENDS globs, which ninja
# re-checks before it builds anything): a folder that a pull adds, or one that
# gets its CMakeLists.txt only then, makes the next build run cmake again and
# see it, as a fresh configure would; a tree whose folders are unchanged is
# not configured again. An if(EXISTS) or a plain glob is only looked at while
# cmake runs: a tree configured before the pull would stay blind to the new
# folder (its targets unknown, its tests left out of ctest).

# norvale_add_folders(DIR...): adds each DIR (relative to the current source
# folder) that has a CMakeLists.txt, in the order given.
function(norvale_add_folders)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    if(found)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# norvale_add_subfolders(): adds every subfolder of the current source folder
# that has a CMakeLists.txt, in the order of their names.
function(norvale_add_subfolders)
  file(GLOB lists CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(TRANSFORM lists REPLACE "/CMakeLists.txt$" "")
  list(SORT lists)
  foreach(dir IN LISTS lists)
    add_subdirectory(${dir})
  endforeach()
endfunction()
