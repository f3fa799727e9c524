# CTest bound for the desktop program's search test (read after test
# discovery): nodes, program and X server start, one 45-second search,
# the next start.
set_tests_properties(e2e.ProgramSearchTest.TypedKeywordShowsExactlyThePublishedFiles
  PROPERTIES TIMEOUT 240)
# The play tests: nodes, program and X server start, a search and one or
# two plays, each followed by 15 s of watching.
foreach(play_test AsRootAPlayLeavesTheProgramRunningWithItsWebEngine
    AKilledRendererLeavesTheProgramRunningAndTheNextPlayLoads AsNobodyAPlayRunsTheRendererInChromiumsSandbox)
  set_tests_properties(e2e.ProgramPlayTest.${play_test} PROPERTIES TIMEOUT 300)
endforeach()
# Nodes, program and X server start, then a search flooded for about 20 s.
set_tests_properties(e2e.ProgramFloodedSearchTest.FloodedSearchKeepsTheProgramSmallAndResponsive
  PROPERTIES TIMEOUT 240)
