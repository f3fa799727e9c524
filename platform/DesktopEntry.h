#ifndef PLATFORM_DESKTOPENTRY_H
#define PLATFORM_DESKTOPENTRY_H

// XDG desktop entry files: the autostart entry and the desktop launcher.
//
// Values are written with the string escapes of desktop entry files (a
// backslash doubled, line breaks and tabs as \n, \r, \t). An Exec argument
// is quoted: inside double quotes '"', '`', '$' and '\' get a backslash,
// then the string escape doubles every backslash, and '%' is doubled as the
// field-code escape.

#include <string>
#include <sys/types.h>

namespace platform {

// The program, its icon and its display name; an empty icon is left out.
struct DesktopEntry {
	std::string name;
	std::string exec; // the Exec value as built by ExecLine
	std::string icon; // absolute path of a picture
};

// One argument quoted for the Exec key (before the string escape).
std::string QuoteExecArgument(const std::string& argument);
// A value with the string escapes of desktop entry files.
std::string EscapeStringValue(const std::string& value);
// The Exec value of a program and its arguments: the program quoted, the
// arguments as they are (plain words), each after a blank; string-escaped.
std::string ExecLine(const std::string& program, const std::string& arguments);

// The whole file text of an application entry.
std::string DesktopEntryText(const DesktopEntry& entry);

// Writes data to path atomically (temporary file beside it, flushed,
// renamed) with the given mode. False, and nothing changed, on failure.
bool WriteFileAtomically(const std::string& path, const std::string& data, mode_t mode);

// The XDG folders: $XDG_CONFIG_HOME and $XDG_DATA_HOME when set to an
// absolute path, else ~/.config and ~/.local/share (home from $HOME, else
// the password database). Empty when no home can be found.
std::string ConfigHome();
std::string DataHome();
// $XDG_CONFIG_HOME/autostart.
std::string AutostartFolder();
// XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs ("$HOME/..." or an
// absolute path), else ~/Desktop. The folder is not checked.
std::string DesktopFolder();

// Creates folder and its missing parents with mode 0700 (existing ones keep
// theirs). True when it exists as a folder afterwards.
bool MakeFolders(const std::string& folder);

} // namespace platform

#endif
