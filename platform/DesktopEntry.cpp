/*
 * Builds desktop entry text, takes entries apart again, turns Exec values into argument lists and
 * finds the user's XDG folders. For writing, ExecLine yields a finished Exec value that
 * DesktopEntryText inserts unchanged, while it escapes the name and icon itself. For reading,
 * ReadDesktopFileGroup returns raw values, and the caller passes an Exec value through the
 * unescaping, splitting and expanding functions in turn. The folder functions build on HomeFolder
 * and XdgFolder and hand an empty string upward when no absolute base is found.
 */
#include "platform/DesktopEntry.h"

#include "platform/DataFile.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// A relative or empty $HOME counts as unset, and the password database is asked instead.
std::string HomeFolder()
{
	const char* home = getenv("HOME");
	if (home != nullptr && home[0] == '/') {
		return home;
	}
	if (const passwd* entry = getpwuid(getuid())) {
		if (entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
			return entry->pw_dir;
		}
	}
	return std::string();
}

// A variable holding a relative path is ignored just like a missing one. The fallback is joined
// only to a known home, so that an unknown one never yields a path below the root such as
// "/.config".
std::string XdgFolder(const char* variable, const char* fallbackBelowHome)
{
	const char* value = getenv(variable);
	if (value != nullptr && value[0] == '/') {
		return value;
	}
	const std::string home = HomeFolder();
	return home.empty() ? std::string() : home + "/" + fallbackBelowHome;
}

std::vector<std::string> SplitLines(const std::string& text)
{
	std::vector<std::string> lines;
	size_t begin = 0;
	// A final line break adds no empty line: "a\n\nb\n" gives "a", "" and "b".
	while (begin < text.size()) {
		size_t end = text.find('\n', begin);
		if (end == std::string::npos) {
			end = text.size();
		}
		lines.push_back(text.substr(begin, end - begin));
		begin = end + 1;
	}
	return lines;
}

std::string TrimBlanks(const std::string& text)
{
	// The '\r' is among the blanks so that lines of a file with CRLF endings lose it.
	static const char kBlanks[] = " \t\r\f\v";
	const size_t begin = text.find_first_not_of(kBlanks);
	if (begin == std::string::npos) {
		return std::string();
	}
	return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

// The value of XDG_DESKTOP_DIR="..." in user-dirs.dirs: "$HOME/sub" or an
// absolute path, with '\' escaping the next character. Empty when absent or
// of another form.
std::string ReadDesktopDir(const std::string& file, const std::string& home)
{
	// A user-dirs.dirs holds a handful of short lines; anything large is
	// something else.
	constexpr size_t kMaxSize = 64 * 1024;
	std::string text;
	if (!ReadDataFile(file, kMaxSize, text)) {
		return std::string();
	}
	for (const std::string& line : SplitLines(text)) {
		size_t pos = line.find_first_not_of(" \t");
		static const std::string kKey = "XDG_DESKTOP_DIR=\"";
		// The key is compared together with '=' and the opening quote, so a line with blanks
		// around '=' or an unquoted value is passed over.
		if (pos == std::string::npos || line.compare(pos, kKey.size(), kKey) != 0) {
			continue;
		}
		pos += kKey.size();
		std::string value;
		bool closed = false;
		for (; pos < line.size(); ++pos) {
			if (line[pos] == '\\' && pos + 1 < line.size()) {
				value += line[++pos];
			} else if (line[pos] == '"') {
				closed = true;
				break;
			} else {
				value += line[pos];
			}
		}
		// The first line with the key decides: when its value is unusable, later lines are not
		// tried.
		if (!closed) {
			return std::string();
		}
		static const std::string kHome = "$HOME";
		// The name must end after "$HOME": with home /home/u, "$HOME/Desk" gives "/home/u/Desk",
		// but "$HOMEX/Desk" falls through to the test below and is refused for not being absolute.
		if (value.compare(0, kHome.size(), kHome) == 0 && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
			return home.empty() ? std::string() : home + value.substr(kHome.size());
		}
		return value.size() > 0 && value[0] == '/' ? value : std::string();
	}
	return std::string();
}

bool IsLinkCode(char code)
{
	return code == 'u' || code == 'U' || code == 'f' || code == 'F';
}

// The arguments a field code standing alone gives (none for one without a
// value).
void ExpandLoneCode(char code, const ExecFields& fields, std::vector<std::string>& result, bool& linkPlaced)
{
	if (IsLinkCode(code)) {
		result.push_back(fields.link);
		// Tells ExpandExec that the link has its place, so that it is not appended a second time.
		linkPlaced = true;
	} else if (code == 'i' && !fields.icon.empty()) {
		// This code gives two arguments, which is why it works only when standing alone;
		// ExpandInnerCodes drops it.
		result.push_back("--icon");
		result.push_back(fields.icon);
	} else if (code == 'c' && !fields.name.empty()) {
		result.push_back(fields.name);
	} else if (code == 'k' && !fields.desktopFile.empty()) {
		result.push_back(fields.desktopFile);
	}
}

// Codes inside an argument, expanded in one pass, so that a '%' in the link
// itself is never read as a code.
std::string ExpandInnerCodes(const std::string& argument, const ExecFields& fields, bool& linkPlaced)
{
	std::string expanded;
	for (size_t i = 0; i < argument.size(); ++i) {
		if (argument[i] != '%') {
			expanded += argument[i];
			continue;
		}
		// A single '%' at the very end has no code letter and is dropped.
		if (i + 1 == argument.size()) {
			break;
		}
		// Stepping over the letter here keeps the second '%' of "%%" from starting another code:
		// "%%u" gives "%u", not a percent sign and the link.
		const char code = argument[++i];
		if (code == '%') {
			expanded += code;
		} else if (IsLinkCode(code)) {
			expanded += fields.link;
			linkPlaced = true;
		} else if (code == 'c') {
			expanded += fields.name;
		} else if (code == 'k') {
			expanded += fields.desktopFile;
		}
	}
	return expanded;
}

} // namespace

std::string QuoteExecArgument(const std::string& argument)
{
	std::string quoted = "\"";
	for (char c : argument) {
		if (c == '"' || c == '`' || c == '$' || c == '\\') {
			quoted += '\\';
		}
		quoted += c;
	}
	quoted += '"';
	return quoted;
}

std::string EscapeStringValue(const std::string& value)
{
	std::string escaped;
	escaped.reserve(value.size());
	for (char c : value) {
		switch (c) {
		case '\\': escaped += "\\\\"; break;
		case '\n': escaped += "\\n"; break;
		case '\r': escaped += "\\r"; break;
		case '\t': escaped += "\\t"; break;
		default: escaped += c; break;
		}
	}
	return escaped;
}

std::string ExecLine(const std::string& program, const std::string& arguments)
{
	// The order matters, since reading peels the layers off from the outside. The program /a$b% is
	// quoted to "/a\$b%", the string escape makes that "/a\\$b%", and the loop below ends with
	// "/a\\$b%%". The doubling also covers the arguments, so a "%u" passed in them stays literal
	// text instead of becoming a field code.
	std::string line = QuoteExecArgument(program);
	if (!arguments.empty()) {
		line += ' ';
		line += arguments;
	}
	std::string escaped = EscapeStringValue(line);
	// '%' starts a field code; a literal one is written twice.
	std::string result;
	result.reserve(escaped.size());
	for (char c : escaped) {
		result += c;
		if (c == '%') {
			result += '%';
		}
	}
	return result;
}

std::string DesktopEntryText(const DesktopEntry& entry)
{
	std::string text = "[Desktop Entry]\n";
	text += "Type=Application\n";
	text += "Name=" + EscapeStringValue(entry.name) + "\n";
	// The value is already string-escaped; escaping it again would double its backslashes once
	// more.
	text += "Exec=" + entry.exec + "\n";
	if (!entry.icon.empty()) {
		text += "Icon=" + EscapeStringValue(entry.icon) + "\n";
	}
	text += "Terminal=false\n";
	return text;
}

std::map<std::string, std::string> ReadDesktopFileGroup(const std::string& path, const std::string& group)
{
	std::map<std::string, std::string> values;
	std::string text;
	if (!ReadDataFile(path, kMaxDesktopFileSize, text)) {
		return values;
	}
	// Keys before the first group header belong to no group and are skipped.
	bool inGroup = false;
	for (const std::string& rawLine : SplitLines(text)) {
		const std::string line = TrimBlanks(rawLine);
		if (line.empty() || line[0] == '#') {
			continue;
		}
		if (line[0] == '[' && line.back() == ']') {
			// Each header switches the flag anew, so a group that appears twice contributes the
			// keys of both parts.
			inGroup = line.substr(1, line.size() - 2) == group;
			continue;
		}
		const size_t equals = line.find('=');
		if (!inGroup || equals == 0 || equals == std::string::npos) {
			continue;
		}
		// The line is split at its first '=', so further ones stay in the value. emplace does not
		// overwrite, which lets the first of equal keys win.
		values.emplace(TrimBlanks(line.substr(0, equals)), TrimBlanks(line.substr(equals + 1)));
	}
	return values;
}

std::string UnescapeStringValue(const std::string& value)
{
	std::string result;
	result.reserve(value.size());
	for (size_t i = 0; i < value.size(); ++i) {
		const char c = value[i];
		// A backslash that ends the value has nothing to escape and is kept.
		if (c != '\\' || i + 1 == value.size()) {
			result += c;
			continue;
		}
		const char next = value[++i];
		switch (next) {
		case 's': result += ' '; break;
		case 'n': result += '\n'; break;
		case 't': result += '\t'; break;
		case 'r': result += '\r'; break;
		case '\\': result += '\\'; break;
		// Both characters stay, so that a sequence such as \$ reaches SplitExec whole.
		default: result += c; result += next; break;
		}
	}
	return result;
}

bool SplitExec(const std::string& exec, std::vector<std::string>& arguments)
{
	arguments.clear();
	std::string current;
	// Kept apart from current, because a quoted empty string must still give an argument although
	// current stays empty.
	bool started = false;
	bool quoted = false;
	for (size_t i = 0; i < exec.size(); ++i) {
		const char c = exec[i];
		if (quoted) {
			if (c == '"') {
				// The closing quote does not end the argument, only a blank or the end of the text
				// does: a"b c"d gives the one argument "ab cd".
				quoted = false;
			} else if (c == '\\' && i + 1 < exec.size()
				&& std::string("\"`$\\").find(exec[i + 1]) != std::string::npos) {
				// Inside quotes a backslash is removed only before the four characters that
				// QuoteExecArgument escapes; before others it is kept as text. Outside quotes it
				// is an ordinary character.
				current += exec[++i];
			} else {
				current += c;
			}
		} else if (c == ' ' || c == '\t') {
			if (started) {
				arguments.push_back(current);
				current.clear();
				started = false;
			}
		} else if (c == '"') {
			quoted = true;
			started = true;
		} else {
			current += c;
			started = true;
		}
	}
	if (quoted) {
		arguments.clear();
		return false;
	}
	if (started) {
		arguments.push_back(current);
	}
	return true;
}

std::vector<std::string> ExpandExec(const std::vector<std::string>& arguments, const ExecFields& fields)
{
	std::vector<std::string> result;
	bool linkPlaced = false;
	for (const std::string& argument : arguments) {
		// A code standing alone is replaced by its arguments, so the link is
		// exactly one argument.
		if (argument.size() == 2 && argument[0] == '%' && argument[1] != '%') {
			ExpandLoneCode(argument[1], fields, result, linkPlaced);
		} else {
			// "%%" also comes here and gives "%". Unlike a lone code without a value, an argument
			// whose codes all vanish here is still passed on, as an empty string.
			result.push_back(ExpandInnerCodes(argument, fields, linkPlaced));
		}
	}
	if (!linkPlaced) {
		result.push_back(fields.link);
	}
	return result;
}

std::string ConfigHome()
{
	return XdgFolder("XDG_CONFIG_HOME", ".config");
}

std::string DataHome()
{
	return XdgFolder("XDG_DATA_HOME", ".local/share");
}

std::string AutostartFolder()
{
	const std::string config = ConfigHome();
	return config.empty() ? std::string() : config + "/autostart";
}

std::string DesktopFolder()
{
	// Home may be empty while the configuration folder is known from its variable; an absolute
	// path in user-dirs.dirs is then still found.
	const std::string home = HomeFolder();
	const std::string config = ConfigHome();
	if (!config.empty()) {
		const std::string configured = ReadDesktopDir(config + "/user-dirs.dirs", home);
		if (!configured.empty()) {
			return configured;
		}
	}
	return home.empty() ? std::string() : home + "/Desktop";
}

bool MakeFolders(const std::string& folder)
{
	if (folder.empty() || folder[0] != '/') {
		return false;
	}
	// Starting at 1 skips the root. For "/a/b" the loop creates "/a" at the second slash and
	// "/a/b" at the end.
	for (size_t pos = 1; pos <= folder.size(); ++pos) {
		if (pos == folder.size() || folder[pos] == '/') {
			const std::string part = folder.substr(0, pos);
			if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
				return false;
			}
		}
	}
	// EEXIST is also what mkdir reports when a plain file has the name, so only this check tells
	// whether the result is a folder.
	struct stat st {};
	return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace platform
