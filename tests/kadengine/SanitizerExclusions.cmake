# Tests the sanitizer build does not run (read after test discovery). The
# table of shaped floods counts some 300 million datagrams on the real
# tables: under the sanitizers it would take tens of minutes of CI, and the
# Release run already shows what it checks; the sketch's and records' own
# tests, and the other flood tests, run under the sanitizers too.
foreach(kind pings hellos lookups keywordsearches amix)
  set_tests_properties(kadengine.Floods/ShapedFloodTest.KnownAndNewPeersAreAdmittedWhateverTheShape/${kind}
    PROPERTIES DISABLED TRUE)
endforeach()
