# Read by cpack for each generator. CPack's Debian generator puts the common
# summary in front of every package's description; without it, the first line
# of each package's own description is its synopsis.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
endif()
