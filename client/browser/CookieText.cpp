/*
 * Splits a cookie text into a hash of names and values, once its length has passed the limit.
 */
#include "CookieText.h"

#include <QStringList>
#include <QtGlobal>

QHash<QString, QString> cookieValues(const QString& text)
{
	QHash<QString, QString> values;
	// The terminator takes one unit, so 4959 units still fit and 4960 do not.
	if (text.size() >= kCookieBufferUnits) {
		qDebug("cookie text of %d UTF-16 units does not fit the look-up's buffer: taken as no cookies",
			int(text.size()));
		return values;
	}
	for (const QString& piece : text.split(QLatin1Char(';'))) {
		const int equals = piece.indexOf(QLatin1Char('='));
		if (equals < 0) {
			continue;
		}
		values.insert(piece.left(equals).trimmed(), piece.mid(equals + 1).trimmed());
	}
	return values;
}
