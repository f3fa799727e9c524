// The cookie text of a look-up counts only when it fits the look-up's
// buffer, its terminator included.

#include "client/browser/CookieText.h"

#include <gtest/gtest.h>

namespace {

// The three login cookies followed by a filler cookie, `units` UTF-16 units
// in all.
QString loginCookiesOfLength(int units)
{
	const QString login = QStringLiteral("userid=U7; isvip=1; sessionid=S9; pad=");
	return login + QString(units - login.size(), QChar(u'填'));
}

TEST(CookieTextLimit, ATextThatDoesNotFitTheBufferGivesNoValues)
{
	const struct {
		int units;
		bool read;
	} cases[] = {
		{100, true},
		{kCookieBufferUnits - 1, true}, // the terminator takes the last unit
		{kCookieBufferUnits, false},
		{kCookieBufferUnits + 1, false},
		{20 * kCookieBufferUnits, false},
	};
	for (const auto& c : cases) {
		const QString text = loginCookiesOfLength(c.units);
		ASSERT_EQ(text.size(), c.units);
		const QHash<QString, QString> values = cookieValues(text);
		if (c.read) {
			EXPECT_EQ(values.value("userid"), "U7") << c.units;
			EXPECT_EQ(values.value("sessionid"), "S9") << c.units;
			EXPECT_EQ(values.size(), 4) << c.units;
		} else {
			EXPECT_TRUE(values.isEmpty()) << c.units;
		}
	}
}

} // namespace
