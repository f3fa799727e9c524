# CTest bound for the desktop program's search test (read after test
# discovery): nodes, program and X server start, one 45-second search.
set_tests_properties(e2e.ProgramSearchTest.TypedKeywordShowsExactlyThePublishedFiles
  PROPERTIES TIMEOUT 240)
