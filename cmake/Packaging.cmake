# Install rules of the programs, the documents and the package files that let
# hosts find the installed library (pkg-config, CMake), and the Debian package.
# Every path is relative to the install prefix, so `cmake --install --prefix`
# and the package may put the tree anywhere.
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/ExportedFunctions.cmake)

set(DOVED_PACKAGE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${DOVED_INSTALL_NAME})
set(DOVED_PACKAGE_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# Where the Debian packages install.
set(DOVED_PACKAGE_PREFIX /usr)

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

# The tools' manual pages are made from their --help by help2man, so the two
# never part. A sanitizer build's programs need their runtime and check for
# leaks at exit; its trees are not installed or packaged.
find_program(DOVED_HELP2MAN help2man DOC "help2man, which makes the tools' manual pages from their --help")
set(DOVED_MANUAL_PAGES ON)
if(DOVED_SANITIZE OR DOVED_FUZZ)
  set(DOVED_MANUAL_PAGES OFF)
elseif(DOVED_INSTALL_TOOLS AND (TARGET dbtool OR TARGET refservice) AND NOT DOVED_HELP2MAN)
  message(WARNING "No help2man (Debian package help2man): dbtool and refservice install without manual pages")
  set(DOVED_MANUAL_PAGES OFF)
endif()
# The date on the pages: the Debian changelog's latest entry, so that every
# build of one version makes the same pages.
execute_process(COMMAND dpkg-parsechangelog -l ${CMAKE_CURRENT_LIST_DIR}/debian/changelog -S Timestamp
  OUTPUT_VARIABLE DOVED_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

# doved_install_tool <target> <what the manual page's NAME line says>
#                    <the option that prints the whole help>
#
# The program goes into the log library's folder, with a link in the
# programs' folder: dbtool loads the ZarAvo.so beside its real path (Qt's
# application folder follows the link to the executable), and /usr/bin
# holds nothing else, so no other program there finds a log library beside
# it and logs into /usr/bin/logs.
function(doved_install_tool target name help_option)
  install(TARGETS ${target} RUNTIME DESTINATION ${DOVED_TOOLS_INSTALL_DIR} COMPONENT tools)
  doved_install_relative_path(bin_to_tool ${CMAKE_INSTALL_BINDIR} ${DOVED_TOOLS_INSTALL_DIR}/${target})
  if(NOT bin_to_tool)
    set(bin_to_tool ${CMAKE_INSTALL_PREFIX}/${DOVED_TOOLS_INSTALL_DIR}/${target})
  endif()
  set(link ${CMAKE_CURRENT_BINARY_DIR}/packaging/bin/${target})
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging/bin)
  file(REMOVE ${link})
  file(CREATE_LINK ${bin_to_tool} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

  if(NOT DOVED_MANUAL_PAGES)
    return()
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/packaging/man/${target}.1)
  set(include ${PROJECT_SOURCE_DIR}/tools/${target}/${target}.h2m)
  # (A log folder of the build's own: dbtool makes its default one under
  # the home folder, which a build leaves alone.)
  set(environment LC_ALL=C.UTF-8 ZARAVO_LOG_DIR=${CMAKE_CURRENT_BINARY_DIR}/packaging/man)
  if(DOVED_RELEASE_EPOCH)
    list(APPEND environment SOURCE_DATE_EPOCH=${DOVED_RELEASE_EPOCH})
  endif()
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging/man
    COMMAND ${CMAKE_COMMAND} -E env ${environment}
      ${DOVED_HELP2MAN} --locale=C.UTF-8 --no-info --no-discard-stderr --section=1 --name=${name} --include=${include}
      --help-option=${help_option} --output=${page} $<TARGET_FILE:${target}>
    COMMAND gzip -9nf ${page}
    DEPENDS ${target} ${include}
    COMMENT "Manual page of ${target} from its --help"
    VERBATIM)
  add_custom_target(${target}_manual_page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endfunction()

if(TARGET refservice AND DOVED_INSTALL_TOOLS)
  doved_install_tool(refservice "reference HTTP/JSON database service for dovEdIdeZerOrurovazo hosts" --help)
endif()

if(TARGET dbtool AND DOVED_INSTALL_TOOLS)
  # The installed dbtool finds the library of its own tree wherever the tree
  # lies; the Debian package's dependency scan resolves it the same way.
  doved_install_relative_path(dbtool_to_libdir ${DOVED_TOOLS_INSTALL_DIR} ${DOVED_LIBRARY_INSTALL_DIR})
  if(dbtool_to_libdir)
    set_property(TARGET dbtool PROPERTY INSTALL_RPATH "$ORIGIN/${dbtool_to_libdir}")
  else()
    set_property(TARGET dbtool PROPERTY INSTALL_RPATH "${CMAKE_INSTALL_PREFIX}/${DOVED_LIBRARY_INSTALL_DIR}")
  endif()
  # Its page holds every subcommand's options.
  doved_install_tool(dbtool "command-line host of the dovEdIdeZerOrurovazo library" --help-all)
endif()

# The C interface's pages (section 3, with the -dev package): one per
# exported function and dovEdIdeZerOrurovazo(3), all made from the header,
# whose comments are the interface's documentation. The Qt 6 build's are
# section 3qt6, so that both -dev packages install side by side, as Perl's
# 3pm pages do beside the C library's; man 3 finds either.
find_program(DOVED_PERL perl DOC "perl, which makes the C interface's manual pages from the header")
if(NOT DOVED_SANITIZE AND NOT DOVED_FUZZ AND DOVED_PERL)
  if(DOVED_QT_MAJOR EQUAL 6)
    set(doved_man3_section 3qt6)
  else()
    set(doved_man3_section 3)
  endif()
  set(doved_header ${PROJECT_SOURCE_DIR}/include/dovEdIdeZerOrurovazo.h)
  set(doved_man3_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging/man3)
  doved_declared_functions(doved_declared ${doved_header})
  set(doved_man3_pages dovEdIdeZerOrurovazo ${doved_declared})
  set(doved_man3_files "")
  set(doved_man3_made "")
  foreach(page IN LISTS doved_man3_pages)
    list(APPEND doved_man3_made ${doved_man3_dir}/${page}.${doved_man3_section})
    list(APPEND doved_man3_files ${doved_man3_dir}/${page}.${doved_man3_section}.gz)
  endforeach()
  # The changelog's date, as on the tools' pages.
  set(doved_man3_date "")
  if(DOVED_RELEASE_EPOCH)
    execute_process(COMMAND date -u -d @${DOVED_RELEASE_EPOCH} +%Y-%m-%d
      OUTPUT_VARIABLE doved_man3_date OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT doved_man3_date)
    set(doved_man3_date ${PROJECT_VERSION})
  endif()
  add_custom_command(OUTPUT ${doved_man3_files}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${doved_man3_dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${doved_man3_dir}
    COMMAND ${DOVED_PERL} ${CMAKE_CURRENT_LIST_DIR}/manpages.pl ${doved_header} ${doved_man3_dir}
      ${doved_man3_section} ${DOVED_INSTALL_NAME} ${PROJECT_VERSION} ${doved_man3_date}
    COMMAND gzip -9nf ${doved_man3_made}
    DEPENDS ${doved_header} ${CMAKE_CURRENT_LIST_DIR}/manpages.pl
    COMMENT "Manual pages of the C interface from its header"
    VERBATIM)
  add_custom_target(doved_c_manual_pages ALL DEPENDS ${doved_man3_files})
  install(FILES ${doved_man3_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
elseif(NOT DOVED_SANITIZE AND NOT DOVED_FUZZ)
  message(WARNING "No perl: the C interface installs without its manual pages")
endif()

# ---- Documents ----

# The installed documents keep the source tree's layout below the doc
# folder, so the README's links (docs/security.md, the header) lead to
# installed files; refservice's README comes with refservice. LICENSE goes
# into the install tree only: a Debian package's licence is its copyright
# file, and a second copy beside it is one more to keep right.
install(FILES ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${DOVED_DOC_INSTALL_DIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${DOVED_DOC_INSTALL_DIR} COMPONENT tree)
install(FILES ${PROJECT_SOURCE_DIR}/docs/security.md
  DESTINATION ${DOVED_DOC_INSTALL_DIR}/docs COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/dovEdIdeZerOrurovazo.h
  DESTINATION ${DOVED_DOC_INSTALL_DIR}/include COMPONENT runtime)
if(TARGET refservice AND DOVED_INSTALL_TOOLS)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/refservice/README.md
    DESTINATION ${DOVED_DOC_INSTALL_DIR}/tools/refservice COMPONENT tools)
endif()

# The example hosts go with the -dev package, into its own documents'
# folder as Debian keeps examples (/usr/share/doc/<package>/examples/):
# the C host (pkg-config), the Qt host (CMake package) and the Python host
# (ctypes). Each builds there, in any folder, against the installed
# packages; the copies default to this build's package and Qt major.
set(DOVED_EXAMPLES_INSTALL_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${DOVED_DEB_DEV}/examples)
# doved_install_example <file under examples/> [<text> <this build's text>]
function(doved_install_example file)
  file(READ ${PROJECT_SOURCE_DIR}/examples/${file} text)
  if(ARGC EQUAL 3)
    string(FIND "${text}" "${ARGV1}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "examples/${file} no longer holds '${ARGV1}', which its installed copy changes")
    endif()
    string(REPLACE "${ARGV1}" "${ARGV2}" text "${text}")
  endif()
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/packaging/examples/${file})
  # (Written through a copy-if-different, so a new configure touches
  # nothing unchanged.)
  file(WRITE ${copy}.new "${text}")
  configure_file(${copy}.new ${copy} COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/${file})
  get_filename_component(folder ${file} DIRECTORY)
  install(FILES ${copy} DESTINATION ${DOVED_EXAMPLES_INSTALL_DIR}/${folder} COMPONENT dev)
endfunction()
doved_install_example(c-host/Makefile "PACKAGE ?= dovEdIdeZerOrurovazo\n" "PACKAGE ?= ${DOVED_INSTALL_NAME}\n")
doved_install_example(c-host/main.c)
doved_install_example(qt-host/CMakeLists.txt "set(HOST_QT_MAJOR 5 CACHE" "set(HOST_QT_MAJOR ${DOVED_QT_MAJOR} CACHE")
doved_install_example(qt-host/main.cpp)
doved_install_example(python-host/host.py)

# ---- pkg-config ----

# Two .pc files for two kinds of install. An install tree (`cmake --install`)
# may be moved, as its CMake package may: its file finds every folder from
# its own (${pcfiledir}). A Debian package's stays in /usr: its file names
# absolute, normalised folders, as Debian's own do, so that the flags and
# the Qt 6 build's run path name the library's folder itself and not a way
# through the pkgconfig folder, which a machine with only the runtime
# package lacks (the host's run path would lead nowhere there).
#
# doved_write_pc <file> <prefix>: <prefix> empty for the movable file.
function(doved_write_pc file prefix)
  foreach(kind LIBRARY HEADER)
    set(dir "${DOVED_${kind}_INSTALL_DIR}")
    if(IS_ABSOLUTE "${dir}")
      set(DOVED_PC_${kind}_DIR "${dir}")
    elseif(prefix)
      set(DOVED_PC_${kind}_DIR "\${prefix}/${dir}")
    else()
      # From ${pcfiledir}, not through ${prefix}: `pkg-config --define-prefix`
      # takes the prefix for two folders above the file, which a multiarch
      # libdir is not, and rewrites every later variable that begins with it.
      doved_install_relative_path(relative ${DOVED_PACKAGE_PKGCONFIG_DIR} ${dir})
      set(DOVED_PC_${kind}_DIR "\${pcfiledir}/${relative}")
    endif()
  endforeach()
  if(prefix)
    set(DOVED_PC_PREFIX "${prefix}")
  else()
    doved_install_relative_path(relative ${DOVED_PACKAGE_PKGCONFIG_DIR} .)
    set(DOVED_PC_PREFIX "\${pcfiledir}/${relative}")
  endif()
  # The Qt 6 build's library is in a folder of its own, outside the loader's
  # search path: its hosts get a run path to it.
  set(DOVED_PC_RUN_PATH "")
  if(NOT DOVED_LIBRARY_INSTALL_DIR STREQUAL CMAKE_INSTALL_LIBDIR)
    set(DOVED_PC_RUN_PATH " -Wl,-rpath,\${libdir}")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/dovEdIdeZerOrurovazo.pc.in ${file} @ONLY)
endfunction()

if(IS_ABSOLUTE "${DOVED_PACKAGE_PKGCONFIG_DIR}")
  # A tree that cannot move: one file, with the configured prefix.
  doved_write_pc(${CMAKE_CURRENT_BINARY_DIR}/packaging/${DOVED_INSTALL_NAME}.pc "${CMAKE_INSTALL_PREFIX}")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${DOVED_INSTALL_NAME}.pc
    DESTINATION ${DOVED_PACKAGE_PKGCONFIG_DIR} COMPONENT dev)
else()
  doved_write_pc(${CMAKE_CURRENT_BINARY_DIR}/packaging/tree/${DOVED_INSTALL_NAME}.pc "")
  doved_write_pc(${CMAKE_CURRENT_BINARY_DIR}/packaging/deb/${DOVED_INSTALL_NAME}.pc "${DOVED_PACKAGE_PREFIX}")
  # The tree's file in a component that no package holds, so that cpack,
  # which installs the packages' components one by one, leaves it out; the
  # package's in the dev package only, as Debian's copyright file is.
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/tree/${DOVED_INSTALL_NAME}.pc
    DESTINATION ${DOVED_PACKAGE_PKGCONFIG_DIR} COMPONENT tree)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/deb/${DOVED_INSTALL_NAME}.pc
    DESTINATION ${DOVED_PACKAGE_PKGCONFIG_DIR} COMPONENT dev EXCLUDE_FROM_ALL)
endif()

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
set(DOVED_PACKAGE_MAINTAINER "the dovEdIdeZerOrurovazo developers <dovedidezerorurovazo-devel@example.org>"
  CACHE STRING "Maintainer field of the Debian packages (a name and a mail address)")

# `cmake --install` and cpack take the build as it is: they never rebuild it
# (build first, as the README says), so a package is made of what was tested.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# cpack's Debian generator reads the binaries' kind with `file` and their
# dependencies with dpkg-shlibdeps. Neither comes with the compiler
# (build-essential brings dpkg-dev, not file), and cpack meets their lack
# only after the whole build: configure names the packages at once.
find_program(DOVED_FILE_PROGRAM file DOC "file, which cpack's Debian generator runs")
find_program(DOVED_DPKG_SHLIBDEPS dpkg-shlibdeps DOC "dpkg-shlibdeps, which gives the packages' Depends")
set(doved_missing_for_packages "")
if(NOT DOVED_FILE_PROGRAM)
  list(APPEND doved_missing_for_packages file)
endif()
if(NOT DOVED_DPKG_SHLIBDEPS)
  list(APPEND doved_missing_for_packages dpkg-dev)
endif()
if(doved_missing_for_packages AND NOT DOVED_SANITIZE AND NOT DOVED_FUZZ)
  list(JOIN doved_missing_for_packages " " doved_missing_for_packages)
  message(WARNING "The Debian packages (cpack -G DEB) need the Debian packages ${doved_missing_for_packages}, "
    "which are not installed: apt-get install ${doved_missing_for_packages}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dovedidezerorurovazo)
set(CPACK_PACKAGE_VENDOR "the dovEdIdeZerOrurovazo developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${DOVED_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${DOVED_PACKAGE_PREFIX})
# Read by cpack itself: gives each Debian package its own synopsis.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackProjectConfig.cmake)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
if(DOVED_INSTALL_TOOLS AND (TARGET dbtool OR TARGET refservice))
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DOVED_DEB_RELEASE})
# The control files (shlibs, symbols, triggers) with the permissions Debian
# asks for, whatever the umask of the checkout they were made from.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The source package that cmake/debian/changelog names.
set(CPACK_DEBIAN_PACKAGE_SOURCE dovedidezerorurovazo)
# Depends comes from dpkg-shlibdeps: the Qt, libcurl and C++ runtime packages
# the installed binaries really load; and from the components each needs,
# at the same version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# dpkg-shlibdeps finds the library that dbtool needs in the build tree; the
# tools package's dependency on it is the component dependency.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${DOVED_RUNTIME_DIR})

# What Debian asks of every package, in /usr/share/doc/<package>/: the
# machine-readable copyright file and the Debian changelog, compressed
# with gzip -9n (no name or time in the header, so every build makes the
# same bytes). Installed only into the packages, not by `cmake --install`.
set(doved_changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/debian/changelog.Debian.gz)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging/debian)
execute_process(COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
  OUTPUT_FILE ${doved_changelog} RESULT_VARIABLE doved_gzip_result)
if(NOT doved_gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip of cmake/debian/changelog failed")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
# lintian's overrides: cmake/debian/<component>.lintian-overrides.in, with
# this build's folders, only for a rule that cannot apply here, each with
# its reason above it (the package test fails on an override without one,
# and lintian on one that no longer matches anything).
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(package ${DOVED_DEB_${upper}})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${doved_changelog}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  set(overrides ${CMAKE_CURRENT_LIST_DIR}/debian/${component}.lintian-overrides.in)
  if(EXISTS ${overrides})
    configure_file(${overrides} ${CMAKE_CURRENT_BINARY_DIR}/packaging/debian/${package}.lintian-overrides @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/debian/${package}.lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endforeach()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${DOVED_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "HTTP/JSON database client library for Qt ${DOVED_QT_MAJOR} hosts
The shared library dovEdIdeZerOrurovazo.so.1 gives Qt ${DOVED_QT_MAJOR} host
applications C functions to log in to a remote HTTP/JSON database service
and run its database operations, to read files over HTTP, to upload and
delete files over FTP, and to turn Chinese text into pinyin initials.

This package holds the library and its log library ZarAvo.so, which the
library loads from the host's executable folder: copy or link it there.")
# The shlibs entry lets packages built against the library depend on this
# one. It is written here rather than generated: CPack's generator also
# scans ZarAvo.so, a loadable module that has no soname, and warns.
set(doved_runtime_control ${CMAKE_CURRENT_BINARY_DIR}/packaging/deb-runtime)
file(WRITE ${doved_runtime_control}/shlibs
  "dovEdIdeZerOrurovazo ${PROJECT_VERSION_MAJOR} ${DOVED_DEB_RUNTIME} (>= ${PROJECT_VERSION})\n")
# The symbols file, which dpkg-shlibdeps prefers: a host package depends on
# the version that brought the newest function it calls. Its list is the
# version script's, each function with the version that brought it (a new
# function needs its line, or configure stops); the package test checks it
# against the built library with dpkg-gensymbols.
doved_version_script_exports(doved_exported ${PROJECT_SOURCE_DIR}/src/exports.map)
list(SORT doved_exported)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/debian/symbols.in doved_symbol_lines REGEX "^ ")
set(doved_symbols "")
foreach(line IN LISTS doved_symbol_lines)
  if(NOT line MATCHES "^ ([A-Za-z_][A-Za-z0-9_]*)@Base [0-9][0-9A-Za-z.+~-]*$")
    message(FATAL_ERROR "cmake/debian/symbols.in: not a symbol line: '${line}'")
  endif()
  list(APPEND doved_symbols ${CMAKE_MATCH_1})
endforeach()
list(SORT doved_symbols)
if(NOT doved_symbols STREQUAL doved_exported)
  message(FATAL_ERROR "cmake/debian/symbols.in lists ${doved_symbols}, but src/exports.map exports ${doved_exported}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/exports.map)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/symbols.in ${doved_runtime_control}/symbols @ONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${doved_runtime_control}/shlibs ${doved_runtime_control}/symbols)

# A package under its former name (DOVED_DEB_<COMPONENT>_FORMER: the name
# and the first version under the new one) holds the same files: the
# renamed one takes them over, and dpkg removes the former (Debian's rule
# for a renamed package). It also provides the former name, so that a host
# package built against it (Depends: <former> (>= 1.0.0)) stays installable.
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  if(DOVED_DEB_${upper}_FORMER)
    list(GET DOVED_DEB_${upper}_FORMER 0 former)
    list(GET DOVED_DEB_${upper}_FORMER 1 renamed_in)
    set(CPACK_DEBIAN_${upper}_PACKAGE_BREAKS "${former} (<< ${renamed_in})")
    set(CPACK_DEBIAN_${upper}_PACKAGE_REPLACES "${former} (<< ${renamed_in})")
    set(CPACK_DEBIAN_${upper}_PACKAGE_PROVIDES "${former} (= ${PROJECT_VERSION}-${DOVED_DEB_RELEASE})")
  endif()
endforeach()
# A library in the loader's folders: dpkg runs ldconfig once through its
# trigger when packages with libraries come and go, and the package has no
# maintainer scripts. CPack writes postinst and postrm scripts that call
# ldconfig for such a package and has no switch to leave them out, so the
# script below takes them out of the finished package. The Qt 6 build's
# library is in a folder of its own, which ldconfig does not read.
if(DOVED_LIBRARY_INSTALL_DIR STREQUAL CMAKE_INSTALL_LIBDIR)
  file(WRITE ${doved_runtime_control}/triggers "activate-noawait ldconfig\n")
  list(APPEND CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${doved_runtime_control}/triggers)
  set(CPACK_DOVED_PACKAGE_WITHOUT_SCRIPTS ${DOVED_DEB_RUNTIME})
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianWithoutScripts.cmake)
endif()

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${DOVED_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_DEV_DESCRIPTION "HTTP/JSON database client library for Qt ${DOVED_QT_MAJOR} hosts (development files)
The C header dovEdIdeZerOrurovazo.h, the link name of the library
dovEdIdeZerOrurovazo.so.1, its pkg-config file and its CMake package. A host
built against them needs neither Qt's nor libcurl's development files: the
header is plain C.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${DOVED_DEB_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "HTTP/JSON database client library for Qt ${DOVED_QT_MAJOR} hosts (tools)
dbtool, a command-line host with a subcommand for each function of the
library, and refservice, a reference HTTP/JSON database service on SQLite
for development and tests (its login checks no credential).")

# A stripped install (cpack's, `cmake --install --strip`) also drops the
# .comment section of every ELF file it installed, as dh_strip does for a
# Debian package: it names only the compilers that made the objects. Run
# last (the rules of the folders added before come first), over the files
# this install has put down so far.
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  install(CODE "set(DOVED_OBJCOPY \"${CMAKE_OBJCOPY}\")
include(\"${CMAKE_CURRENT_LIST_DIR}/RemoveComment.cmake\")" COMPONENT ${component})
endforeach()

# `make package_source`: the sources without build trees.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build[^/]*/" "/out/" "__pycache__")

include(CPack)
