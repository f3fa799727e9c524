#ifndef CLIENT_AUTOSTART_H
#define CLIENT_AUTOSTART_H

// Start with the user's session, and the first-run desktop launcher.
//
// Autostart is the XDG autostart entry "$XDG_CONFIG_HOME/autostart/<name>.desktop"
// whose Exec is the quoted program path followed by " -auto". The launcher
// "<program file name>.desktop" (mode 0755) goes into the XDG desktop folder
// and starts the program without arguments. Both carry the program's icon,
// written as "$XDG_DATA_HOME/icons/Quillmoor.png". Files are replaced
// atomically; failures show nothing apart from the results below, and leave
// a debug-log line saying why.
//
// programPath defaults to the running program; tests pass another.

#include <QString>

QString runningProgramPath();

// Whether the autostart entry of that name exists (its content is not read).
bool isAutoStart(const QString& name);
// Writes (enable) or removes the entry; a missing entry is no error. A name
// holding '/' or empty does nothing.
void setAutoStart(const QString& name, bool enable, const QString& programPath = runningProgramPath());
// The desktop launcher; false when the desktop folder is missing, the path
// has no folder part, or the file cannot be written.
bool createDesktopShortcut(const QString& programPath = runningProgramPath());

// The autostart entry's path for a name, and the icon file's (tests).
QString autoStartEntryPath(const QString& name);
QString programIconPath();

#endif
