#ifndef CLIENT_BROWSER_COOKIETEXT_H
#define CLIENT_BROWSER_COOKIETEXT_H

// Reading a cookie text of the form "a=1; b=2".

#include <QHash>
#include <QString>

// The cookie look-up answers into a buffer of this many UTF-16 units, its
// terminator included; a longer text does not fit and counts as no cookies.
constexpr int kCookieBufferUnits = 4960;

// The pieces of text split at every ";": the name is what stands before
// the first "=", the value everything after it (a value may contain "=");
// both lose the white space at their ends. A piece without "=" is skipped;
// a later piece replaces an earlier one of the same (case-sensitive) name.
// A text that does not fit into kCookieBufferUnits gives no values.
QHash<QString, QString> cookieValues(const QString& text);

#endif
