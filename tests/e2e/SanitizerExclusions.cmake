# Tests the sanitizer build does not run (read after test discovery). The
# flood sends as fast as the node reads for two minutes: under the
# sanitizers it would measure them, at several cores' time, and the Release
# run already shows what it checks.
set_tests_properties(e2e.FreshSourceFloodTest.FloodsOfFreshSourcesLeaveEveryoneElseTheirAnswers
  PROPERTIES DISABLED TRUE)
# Likewise the floods of trusted senders' tests, and their rates.
set_tests_properties(e2e.TrustedSendersFloodTest.ContactsWithTheKeyAreAnsweredThroughAFloodOfTwoPingsASource
  e2e.TrustedSendersFloodTest.ContactsKnownByAddressKeepTheirAnswersAndTheirForgersOnlyTheirPool
  e2e.TrustedSendersFloodTest.HonestStrangersHaveTheWholeUploadAndTheirSharesUnderAFlood
  PROPERTIES DISABLED TRUE)
# A fixed rate of searches for 30 s, and the node's CPU share asserted: under
# the sanitizers it would measure them.
set_tests_properties(e2e.RefusedSearchFloodTest.StrangersSearchesForABigKeywordCostTheNodeOnlyTheirRefusal
  PROPERTIES DISABLED TRUE)
