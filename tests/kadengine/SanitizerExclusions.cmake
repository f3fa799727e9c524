# Tests the sanitizer build does not run (read after test discovery). The
# table of shaped floods counts some 300 million datagrams on the real
# tables: under the sanitizers it takes ten minutes of CI's cores, and the
# Release run already shows what it checks; the sketch's and records' own
# tests, and the other flood tests, run under the sanitizers too.
foreach(kind Ping Hello Lookup KeywordSearch Mixed)
  set_tests_properties(kadengine.ShapedFloodTest.${kind}FloodsLeaveKnownAndNewPeersTheirRequests
    PROPERTIES DISABLED TRUE)
endforeach()
