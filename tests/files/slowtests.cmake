# Read by ctest after the discovered cases. The 30-second limit case waits
# for libcurl's own clock: started first, its wait overlaps the rest of the
# suite instead of lengthening it.
list(FIND files_tests_TESTS CurlFtpLimit.SilentServerEndsTheTransferAfterThirtySeconds slow)
if(NOT slow EQUAL -1)
  set_tests_properties(CurlFtpLimit.SilentServerEndsTheTransferAfterThirtySeconds PROPERTIES COST 1000)
endif()
