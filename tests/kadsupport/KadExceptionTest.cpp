/*
 * Pins down the text that what() gives for the Kad exception types, which handler types catch a
 * seek failure, and what a failed assertion leaves behind. The exception tests work on temporaries
 * or throw and catch locally, so they share no state. The assertion test depends on a
 * CKadAssertCapture that is alive while the check fails.
 */
#include "common/KadException.h"
#include "common/KadAssert.h"
#include "common/KadPlainText.h"

#include <gtest/gtest.h>

TEST(KadException, TextsJoinTypePrefixAndDescription)
{
	struct Case {
		wxString text;
		const char* expected;
	} cases[] = {
		{CInvalidParamsEx(wxT("Invalid seek-mode specified.")).what(),
			"CRunTimeException::CInvalidArgsException: Invalid seek-mode specified."},
		{CInvalidStateEx(wxT("d")).what(), "CRunTimeException::CInvalidStateException: d"},
		{CRunTimeException(wxT("T"), wxT("d")).what(), "CRunTimeException::T: d"},
		{CEOFException(wxT("d")).what(), "SafeIO::EOF: d"},
		{CIOFailureException(wxT("d")).what(), "SafeIO::IOFailure: d"},
		{CIOFailureException(wxT("T"), wxT("d")).what(), "SafeIO::IOFailure::T: d"},
		{CSeekFailureException(wxT("x")).what(), "SafeIO::IOFailure::SeekFailure: x"},
		{CInvalidPacket(wxT("d")).what(), "CInvalidPacket: d"},
		{CKadException(wxT("T"), wxT("d")).what(), "T: d"},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(c.text, wxString::FromUTF8(c.expected));
	}
	// The prefix stays even without a description: "CInvalidPacket" has 14 characters, and the
	// colon and the space make 16.
	EXPECT_EQ(CInvalidPacket(wxEmptyString).what().length(), 16u);
	EXPECT_TRUE(CInvalidPacket(wxEmptyString).what().EndsWith(wxT(" ")));
}

TEST(KadException, SeekFailureIsCaughtByItsBasesOnly)
{
	// Only the type of the probe matters; its value is never read. decltype(probe)& becomes the
	// handler type, so one lambda can try a different class on each call.
	auto caughtAs = [](auto probe) {
		try {
			throw CSeekFailureException(wxT("x"));
		} catch (decltype(probe)&) {
			return true;
		} catch (...) {
			return false;
		}
	};
	EXPECT_TRUE(caughtAs(CIOFailureException(wxT(""))));
	EXPECT_TRUE(caughtAs(CSafeIOException(wxT(""), wxT(""))));
	EXPECT_TRUE(caughtAs(CKadException(wxT(""), wxT(""))));
	EXPECT_FALSE(caughtAs(CEOFException(wxT(""))));
}

TEST(KadException, PlainTextsKeepTheirTextAndShareTheRoot)
{
	try {
		throw CKadPlainText(wxT("Kad packet too short"));
	} catch (const CKadException& e) {
		EXPECT_EQ(e.what(), wxT("Kad packet too short"));
		return;
	}
	ADD_FAILURE() << "a plain text passed a handler for CKadException";
}

TEST(KadAssert, FailedCheckIsRecordedAndExecutionContinues)
{
	// Has to exist before the failing check, since it is what records the expression, message,
	// line and file examined below.
	CKadAssertCapture capture;
	bool reached = false;
	wxASSERT_MSG(1 + 1 == 3, wxT("arithmetic"));
	reached = true;
	EXPECT_TRUE(reached);
	ASSERT_EQ(capture.Seen().size(), 1u);
	EXPECT_TRUE(capture.Saw(wxT("1 + 1 == 3")));
	EXPECT_TRUE(capture.Saw(wxT("arithmetic")));
	EXPECT_GT(capture.Seen()[0].line, 0);
	EXPECT_TRUE(capture.Seen()[0].file.Contains(wxT("KadExceptionTest")));
}
