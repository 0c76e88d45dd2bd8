# Read by ctest after the discovered cases. The 30-second limit cases wait
# for the library's own clock: started first, their waits overlap the rest
# of the suite instead of lengthening it.
foreach(slow CurlFtpLimit.SilentServerEndsTheTransferAfterThirtySeconds
             HostileFtpQuit.CurlCallEndsWithinItsLimitWhenQuitIsNeverAnswered)
  list(FIND files_tests_TESTS ${slow} found)
  if(NOT found EQUAL -1)
    set_tests_properties(${slow} PROPERTIES COST 1000)
  endif()
endforeach()
