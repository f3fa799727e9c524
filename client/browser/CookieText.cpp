#include "CookieText.h"

#include <QStringList>

QHash<QString, QString> cookieValues(const QString& text)
{
	QHash<QString, QString> values;
	for (const QString& piece : text.split(QLatin1Char(';'))) {
		const int equals = piece.indexOf(QLatin1Char('='));
		if (equals < 0) {
			continue;
		}
		values.insert(piece.left(equals).trimmed(), piece.mid(equals + 1).trimmed());
	}
	return values;
}
