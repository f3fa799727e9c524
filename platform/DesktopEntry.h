#ifndef PLATFORM_DESKTOPENTRY_H
#define PLATFORM_DESKTOPENTRY_H

// XDG desktop entry files, written (the autostart entry and the desktop
// launcher) and read (the desktop's ed2k handler, mimeapps.list).
//
// Values are written with the string escapes of desktop entry files (a
// backslash doubled, line breaks and tabs as \n, \r, \t). An Exec argument
// is quoted: inside double quotes '"', '`', '$' and '\' get a backslash,
// then the string escape doubles every backslash, and '%' is doubled as the
// field-code escape. Reading undoes the three steps in the reverse order:
// UnescapeStringValue, SplitExec, ExpandExec.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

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

// Desktop entries and mimeapps.list files are a few kilobytes; larger
// files are not read.
constexpr size_t kMaxDesktopFileSize = 1u << 20;

// The keys of one group ("[name]") of a desktop entry or mimeapps.list file,
// values as they stand (string escapes not undone). Lines lose their
// surrounding blanks; '#' lines are comments; keys are case-sensitive and
// the first of a key counts. Empty for a file that is missing, not regular
// or too large.
std::map<std::string, std::string> ReadDesktopFileGroup(const std::string& path, const std::string& group);
// Undoes the string escapes \s \n \t \r \\; any other backslash stays, for
// the Exec quoting to read.
std::string UnescapeStringValue(const std::string& value);
// Splits an Exec value (string escapes undone) into its arguments by the
// quoting rules; false, with no arguments, when a quote is left open.
bool SplitExec(const std::string& exec, std::vector<std::string>& arguments);

// What the field codes of an Exec line stand for when one link is opened.
struct ExecFields {
	std::string link;
	std::string name;        // %c
	std::string icon;        // %i gives "--icon" and this, when not empty
	std::string desktopFile; // %k
};
// The arguments with their field codes expanded: %u, %U, %f and %F become
// the link (the link alone fills an argument that is only the code), %% a
// percent sign, %i, %c and %k as ExecFields says; other codes vanish.
// Without any link code the link is appended as the last argument.
std::vector<std::string> ExpandExec(const std::vector<std::string>& arguments, const ExecFields& fields);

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
