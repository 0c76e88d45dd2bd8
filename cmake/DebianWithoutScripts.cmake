# Run by cpack after it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS).
# The package CPACK_DOVED_PACKAGE_WITHOUT_SCRIPTS names loses the postinst and
# postrm scripts that CPack writes for every package with a library in the
# loader's folders: they only call ldconfig, which the package's ldconfig
# trigger does for it. Everything else of the package stays as cpack made it.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${deb} NAME)
  if(NOT name MATCHES "^${CPACK_DOVED_PACKAGE_WITHOUT_SCRIPTS}_[^_]+_[^_]+[.]deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree}
    RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --raw-extract ${name}: ${errors}")
  endif()
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  # Owned by root as cpack made it, whoever runs cpack.
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${deb}
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  file(REMOVE_RECURSE ${tree})
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build ${name}: ${errors}")
  endif()
endforeach()
