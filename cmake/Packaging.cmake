# Install rules of the programs, the documents and the package files that let
# hosts find the installed library (pkg-config, CMake), and the Debian package.
# Every path is relative to the install prefix, so `cmake --install --prefix`
# and the package may put the tree anywhere.
include(CMakePackageConfigHelpers)

set(DOVED_PACKAGE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${DOVED_INSTALL_NAME})
set(DOVED_PACKAGE_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The path from one install folder to another, for use beside $ORIGIN or
# ${pcfiledir}. Empty when either is absolute: such a tree cannot move, and the
# caller takes the full path.
function(doved_install_relative_path out from to)
  if(IS_ABSOLUTE "${from}" OR IS_ABSOLUTE "${to}")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  # Any root serves: only the relation of the two folders matters.
  file(RELATIVE_PATH relative "/prefix/${from}" "/prefix/${to}")
  string(REGEX REPLACE "/$" "" relative "${relative}")
  if(relative STREQUAL "")
    set(relative ".")
  endif()
  set(${out} "${relative}" PARENT_SCOPE)
endfunction()

# ---- Programs ----

if(TARGET refservice AND DOVED_INSTALL_TOOLS)
  install(TARGETS refservice RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

if(TARGET dbtool AND DOVED_INSTALL_TOOLS)
  # The installed dbtool finds the library of its own tree wherever the tree
  # lies; the Debian package's dependency scan resolves it the same way.
  doved_install_relative_path(dbtool_to_libdir ${CMAKE_INSTALL_BINDIR} ${DOVED_LIBRARY_INSTALL_DIR})
  if(dbtool_to_libdir)
    set_property(TARGET dbtool PROPERTY INSTALL_RPATH "$ORIGIN/${dbtool_to_libdir}")
  else()
    set_property(TARGET dbtool PROPERTY INSTALL_RPATH "${CMAKE_INSTALL_PREFIX}/${DOVED_LIBRARY_INSTALL_DIR}")
  endif()
  install(TARGETS dbtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

  # dbtool logs through the ZarAvo.so beside it: a relative link to the
  # installed log library.
  doved_install_relative_path(dbtool_to_log ${CMAKE_INSTALL_BINDIR} ${DOVED_LOG_LIBRARY_INSTALL_DIR}/ZarAvo.so)
  if(NOT dbtool_to_log)
    set(dbtool_to_log ${CMAKE_INSTALL_PREFIX}/${DOVED_LOG_LIBRARY_INSTALL_DIR}/ZarAvo.so)
  endif()
  set(log_link ${CMAKE_CURRENT_BINARY_DIR}/packaging/bin/ZarAvo.so)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging/bin)
  file(REMOVE ${log_link})
  file(CREATE_LINK ${dbtool_to_log} ${log_link} SYMBOLIC)
  install(FILES ${log_link} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

# ---- Documents ----

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${DOVED_DOC_INSTALL_DIR} COMPONENT runtime)

# ---- pkg-config ----

# The prefix is found from the .pc file's own folder, so the tree can move.
doved_install_relative_path(DOVED_PC_PREFIX_FROM_PCFILEDIR ${DOVED_PACKAGE_PKGCONFIG_DIR} .)
if(DOVED_PC_PREFIX_FROM_PCFILEDIR)
  set(DOVED_PC_PREFIX "\${pcfiledir}/${DOVED_PC_PREFIX_FROM_PCFILEDIR}")
else()
  set(DOVED_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
endif()
foreach(kind LIBRARY HEADER)
  if(IS_ABSOLUTE "${DOVED_${kind}_INSTALL_DIR}")
    set(DOVED_PC_${kind}_DIR "${DOVED_${kind}_INSTALL_DIR}")
  else()
    set(DOVED_PC_${kind}_DIR "\${prefix}/${DOVED_${kind}_INSTALL_DIR}")
  endif()
endforeach()
# The Qt 6 build's library is in a folder of its own, outside the loader's
# search path: its hosts get a run path to it.
set(DOVED_PC_RUN_PATH "")
if(NOT DOVED_LIBRARY_INSTALL_DIR STREQUAL CMAKE_INSTALL_LIBDIR)
  set(DOVED_PC_RUN_PATH " -Wl,-rpath,\${libdir}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/dovEdIdeZerOrurovazo.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/${DOVED_INSTALL_NAME}.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${DOVED_INSTALL_NAME}.pc
  DESTINATION ${DOVED_PACKAGE_PKGCONFIG_DIR} COMPONENT dev)

# ---- CMake package ----

# The imported target has no link interface (Qt and libcurl stay behind the
# library's own DT_NEEDED entries), so the package looks for no dependency;
# the install test checks both.
install(EXPORT dovEdIdeZerOrurovazoTargets
  NAMESPACE dovEdIdeZerOrurovazo::
  DESTINATION ${DOVED_PACKAGE_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/dovEdIdeZerOrurovazoConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/${DOVED_INSTALL_NAME}Config.cmake
  INSTALL_DESTINATION ${DOVED_PACKAGE_CMAKE_DIR})
# The soname carries the major version: a host built against 1.x runs with
# any later 1.y.
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/${DOVED_INSTALL_NAME}ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/${DOVED_INSTALL_NAME}Config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/${DOVED_INSTALL_NAME}ConfigVersion.cmake
  DESTINATION ${DOVED_PACKAGE_CMAKE_DIR} COMPONENT dev)

# ---- Debian packages (cpack -G DEB) ----

# One package per install component (names in the root CMakeLists.txt):
#   runtime  the library and the log library
#   dev      header, link name, pkg-config file, CMake package
#   tools    dbtool and refservice
set(DOVED_PACKAGE_MAINTAINER "the dovEdIdeZerOrurovazo developers"
  CACHE STRING "Maintainer field of the Debian packages")

# `cmake --install` and cpack take the build as it is: they never rebuild it
# (build first, as the README says), so a package is made of what was tested.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dovedidezerorurovazo)
set(CPACK_PACKAGE_VENDOR "the dovEdIdeZerOrurovazo developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${DOVED_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Read by cpack itself: gives each Debian package its own synopsis.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackProjectConfig.cmake)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
if(DOVED_INSTALL_TOOLS AND (TARGET dbtool OR TARGET refservice))
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from dpkg-shlibdeps: the Qt, libcurl and C++ runtime packages
# the installed binaries really load; and from the components each needs,
# at the same version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# dpkg-shlibdeps finds the library that dbtool needs in the build tree; the
# tools package's dependency on it is the component dependency.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${DOVED_RUNTIME_DIR})

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${DOVED_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "HTTP/JSON database client library for Qt ${DOVED_QT_MAJOR} hosts
The shared library dovEdIdeZerOrurovazo.so.1 gives Qt ${DOVED_QT_MAJOR} host applications
C functions to log in to a remote HTTP/JSON database service and run its
database operations, to read files over HTTP, to upload and delete files
over FTP, and to turn Chinese text into pinyin initials.

This package holds the library and its log library ZarAvo.so, which the
library loads from the host's executable folder: copy or link it there.")
# The shlibs entry lets packages built against the library depend on this
# one. It is written here rather than generated: CPack's generator also
# scans ZarAvo.so, a loadable module that has no soname, and warns.
set(doved_shlibs ${CMAKE_CURRENT_BINARY_DIR}/packaging/deb-runtime/shlibs)
file(WRITE ${doved_shlibs}
  "dovEdIdeZerOrurovazo ${PROJECT_VERSION_MAJOR} ${DOVED_DEB_RUNTIME} (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${doved_shlibs})

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${DOVED_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_DEV_DESCRIPTION "HTTP/JSON database client library for Qt ${DOVED_QT_MAJOR} hosts (development files)
The C header dovEdIdeZerOrurovazo.h, the link name of dovEdIdeZerOrurovazo.so.1,
its pkg-config file and its CMake package. A host built against them needs
neither Qt's nor libcurl's development files: the header is plain C.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${DOVED_DEB_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "HTTP/JSON database client library for Qt ${DOVED_QT_MAJOR} hosts (tools)
dbtool, a command-line host with a subcommand for each function of the
library, and refservice, a reference HTTP/JSON database service on SQLite
for development and tests (its login checks no credential).")

# `make package_source`: the sources without build trees.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build[^/]*/" "/out/" "__pycache__")

include(CPack)
