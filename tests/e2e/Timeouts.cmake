# CTest bounds for the end-to-end tests (read after test discovery). The
# network test runs two 45-second searches and starts twenty nodes twice.
set_tests_properties(e2e.KadNetworkTest.SearchFindsExactlyWhatTheClosestNodesStoredAndIndexesSurviveRestart
  PROPERTIES TIMEOUT 240)
# Five thousand fat publishes from as many addresses, then a restart.
set_tests_properties(e2e.KadNodeHostileFilesTest.NodeWithAFullIndexStaysUnder200MegabytesResident
  PROPERTIES TIMEOUT 180)
# A search, then about 20 s of answers flooding it: half a minute in
# Release, well over a minute under the sanitizers.
set_tests_properties(e2e.HostileNetworkTest.FloodOfSearchAnswersStaysWithinTheSearchBudget
  PROPERTIES TIMEOUT 300)
# Two 30-second floods with 15 s after each, and 15 s at the upload's rate.
set_tests_properties(e2e.FreshSourceFloodTest.FloodsOfFreshSourcesLeaveEveryoneElseTheirAnswers
  PROPERTIES TIMEOUT 300)
# A 30-second flood with 25 s after it; two 20-second floods and a
# 15-second one; four 10-second loads and a 15-second flood.
set_tests_properties(e2e.TrustedSendersFloodTest.ContactsWithTheKeyAreAnsweredThroughAFloodOfTwoPingsASource
  e2e.TrustedSendersFloodTest.ContactsKnownByAddressKeepTheirAnswersAndTheirForgersOnlyTheirPool
  e2e.TrustedSendersFloodTest.HonestStrangersHaveTheWholeUploadAndTheirSharesUnderAFlood
  PROPERTIES TIMEOUT 240)
# 3,000 files published, then a 30-second flood of searches.
set_tests_properties(e2e.RefusedSearchFloodTest.StrangersSearchesForABigKeywordCostTheNodeOnlyTheirRefusal
  PROPERTIES TIMEOUT 120)
