#ifndef CLIENT_SETTINGS_H
#define CLIENT_SETTINGS_H

// The client's options and lists. They live in these process-wide values
// from start-up to shut-down: the main window reads setting.ini once while
// it is built and writes it when it is destroyed; windows read and change
// the values in between, and tell settingsChanged() (SettingsWriter.h), so
// that each change reaches the file within a second. GUI thread only.

#include <QString>
#include <QStringList>

// The values of PlayChannel: where playback goes (the settings window's
// button ids). A stored value that none of them is stays as it is.
enum PlayChannelValue : int {
	PlayChannelCloud = 0, // the cloud-play page
	PlayChannelQQ = 1,    // offered, no playback
	PlayChannelFree = 2,  // the free-channel page
};
// The values of DoubleClick: what a double-click on a result does (the
// settings window's button ids).
enum DoubleClickValue : int {
	DoubleClickPlay = 0,
	DoubleClickDownload = 1,
	DoubleClickCopy = 2, // the link to the clipboard
};

// Current skin as a resource path without extension (":/Skin/0").
extern QString SkinName;
extern int PlayChannel; // PlayChannelValue
extern bool AutoStart;
extern bool SaveHistory;
extern bool FirstRun;
extern int DoubleClick; // DoubleClickValue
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
