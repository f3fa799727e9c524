#ifndef CLIENT_SETTINGS_H
#define CLIENT_SETTINGS_H

// The client's options and lists. They live in these process-wide values
// from start-up to normal shut-down: the main window reads setting.ini once
// while it is built and writes it once when it is destroyed; windows read
// and change the values in between. GUI thread only.

#include <QString>
#include <QStringList>

// Current skin as a resource path without extension (":/Skin/0").
extern QString SkinName;
extern int PlayChannel;
extern bool AutoStart;
extern bool SaveHistory;
extern bool FirstRun;
extern int DoubleClick;
// Search history (most recent first), recently played links, favourites.
extern QStringList Key;
extern QStringList History;
extern QStringList Favorite;

// setting.ini in the folder of the running executable.
QString settingsFilePath();
// Every value from the file; a missing key (or file) gives its default.
void loadSettingsFile(const QString& path);
// Every value back into the file, keeping its other sections and keys; the
// file is replaced atomically. False when it could not be written; a file
// that exists but cannot be read is left as it is (false), so that its other
// sections are not lost.
bool saveSettingsFile(const QString& path);

#endif
