# The compiler and linker flags of a Debian package, from dpkg-buildflags
# as dpkg-buildpackage hands them to a package's build: format checks,
# _FORTIFY_SOURCE, the stack protector, read-only relocations and, with
# hardening=+all, immediate binding (-z now) and whatever else the machine's
# dpkg counts as hardening (Debian 13 adds -fcf-protection and stack clash
# protection). Every target of the build gets them, the tests too, so the
# packages hold the binaries the tests ran.
#
# The build type keeps its say over optimisation and debug information
# (-O, -g): RelWithDebInfo, the default, is Debian's -g -O2. The file and
# debug path maps of the reproducible feature (-ffile-prefix-map) are left
# out: the tests find their fixture scripts beside their sources through
# __FILE__, and a debugger finds the build tree's sources; the packaged
# binaries hold no build path without them (stripped of debug
# information; the package test checks). The sanitizer
# and fuzz builds are left alone: their runtimes replace the functions that
# _FORTIFY_SOURCE checks, and they are never packaged.
option(DOVED_DEBIAN_BUILD_FLAGS "Build with the flags dpkg-buildflags gives a Debian package (hardening=+all)" ON)

if(NOT DOVED_DEBIAN_BUILD_FLAGS OR DOVED_SANITIZE OR DOVED_FUZZ)
  return()
endif()
find_program(DOVED_DPKG_BUILDFLAGS dpkg-buildflags DOC "dpkg-buildflags, which gives the flags of a Debian package")
if(NOT DOVED_DPKG_BUILDFLAGS)
  message(WARNING "No dpkg-buildflags (Debian package dpkg-dev): the build is not hardened as a Debian package is "
    "(apt-get install dpkg-dev)")
  return()
endif()

# Options the builder gives in DEB_BUILD_MAINT_OPTIONS come after ours and
# win, as in a package's build.
set(doved_maint_options "hardening=+all reproducible=-fixfilepath,-fixdebugpath $ENV{DEB_BUILD_MAINT_OPTIONS}")
string(STRIP "${doved_maint_options}" doved_maint_options)
foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=${doved_maint_options}
      ${DOVED_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(O|g)")
  # _FORTIFY_SOURCE works only where the compiler optimises, and glibc's
  # headers warn at every file without it.
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    list(FILTER flags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
  endif()
  set(doved_debian_${kind} ${flags})
endforeach()

foreach(flag IN LISTS doved_debian_CPPFLAGS)
  add_compile_options(${flag})
endforeach()
foreach(flag IN LISTS doved_debian_CFLAGS)
  add_compile_options($<$<COMPILE_LANGUAGE:C>:${flag}>)
endforeach()
foreach(flag IN LISTS doved_debian_CXXFLAGS)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
endforeach()
foreach(flag IN LISTS doved_debian_LDFLAGS)
  add_link_options(${flag})
endforeach()
list(JOIN doved_debian_CPPFLAGS " " doved_shown_cppflags)
list(JOIN doved_debian_CXXFLAGS " " doved_shown_cxxflags)
list(JOIN doved_debian_LDFLAGS " " doved_shown_ldflags)
message(STATUS "Debian build flags (${doved_maint_options}): ${doved_shown_cppflags} ${doved_shown_cxxflags} ${doved_shown_ldflags}")
