# The two written lists of the C interface, read one way wherever they are
# needed (the manual pages, the symbols file, the exported-symbols test).

# doved_declared_functions(<out> <header>): the functions the public header
# declares DOVED_API, in the header's order. A DOVED_API line without a
# function name stops configure rather than losing a function.
function(doved_declared_functions out header)
  file(STRINGS ${header} declarations REGEX "^DOVED_API ")
  set(names "")
  foreach(declaration IN LISTS declarations)
    if(NOT declaration MATCHES "([A-Za-z0-9_]+)\\(")
      message(FATAL_ERROR "${header}: no function name in '${declaration}'")
    endif()
    list(APPEND names ${CMAKE_MATCH_1})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# doved_version_script_exports(<out> <map>): the names of the linker version
# script's global: list, in its order.
function(doved_version_script_exports out map)
  file(READ ${map} text)
  string(REGEX REPLACE "/\\*.*\\*/" "" text "${text}")
  if(NOT text MATCHES "global:([^}]*)local:")
    message(FATAL_ERROR "${map}: no global: list")
  endif()
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" names "${CMAKE_MATCH_1}")
  set(${out} ${names} PARENT_SCOPE)
endfunction()
