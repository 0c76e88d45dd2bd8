# Part of a stripped install (cmake/Packaging.cmake): the ELF files among
# those the install has put down (CMAKE_INSTALL_MANIFEST_FILES) lose their
# .comment section. DOVED_OBJCOPY names objcopy. (The list names each file
# as it will be installed, without DESTDIR.)
if(NOT CMAKE_INSTALL_DO_STRIP)
  return()
endif()
foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  set(file "$ENV{DESTDIR}${installed}")
  if(IS_SYMLINK "${file}" OR IS_DIRECTORY "${file}" OR NOT EXISTS "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND "${DOVED_OBJCOPY}" --remove-section=.comment "${file}"
    RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "objcopy --remove-section=.comment ${file}: ${errors}")
  endif()
endforeach()
