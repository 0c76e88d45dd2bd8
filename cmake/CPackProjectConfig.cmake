# Read by cpack for each generator. CPack's Debian generator puts the common
# summary in front of every package's description; without it, the first line
# of each package's own description is its synopsis.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
  # CPack's own words for a missing `file` name no package to install.
  find_program(DOVED_CPACK_FILE_PROGRAM file)
  if(NOT DOVED_CPACK_FILE_PROGRAM)
    message(FATAL_ERROR "cpack -G DEB runs `file`, which is not installed: apt-get install file")
  endif()
endif()
