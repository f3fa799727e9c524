#include "platform/DesktopEntry.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

namespace platform {
namespace {

bool WriteAll(int fd, const std::string& data)
{
	size_t done = 0;
	while (done < data.size()) {
		const ssize_t n = write(fd, data.data() + done, data.size() - done);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n <= 0) {
			return false;
		}
		done += size_t(n);
	}
	return true;
}

std::string FolderOf(const std::string& path)
{
	const size_t slash = path.rfind('/');
	if (slash == std::string::npos) {
		return ".";
	}
	return slash == 0 ? "/" : path.substr(0, slash);
}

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

std::string XdgFolder(const char* variable, const char* fallbackBelowHome)
{
	const char* value = getenv(variable);
	if (value != nullptr && value[0] == '/') {
		return value;
	}
	const std::string home = HomeFolder();
	return home.empty() ? std::string() : home + "/" + fallbackBelowHome;
}

// The value of XDG_DESKTOP_DIR="..." in user-dirs.dirs: "$HOME/sub" or an
// absolute path, with '\' escaping the next character. Empty when absent or
// of another form.
std::string ReadDesktopDir(const std::string& file, const std::string& home)
{
	// A user-dirs.dirs holds a handful of short lines; anything large is
	// something else.
	constexpr off_t kMaxSize = 64 * 1024;
	struct stat st {};
	if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSize) {
		return std::string();
	}
	std::ifstream in(file);
	std::string line;
	while (std::getline(in, line) && line.size() <= size_t(kMaxSize)) {
		size_t pos = line.find_first_not_of(" \t");
		static const std::string kKey = "XDG_DESKTOP_DIR=\"";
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
		if (!closed) {
			return std::string();
		}
		static const std::string kHome = "$HOME";
		if (value.compare(0, kHome.size(), kHome) == 0 && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
			return home.empty() ? std::string() : home + value.substr(kHome.size());
		}
		return value.size() > 0 && value[0] == '/' ? value : std::string();
	}
	return std::string();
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
	text += "Exec=" + entry.exec + "\n";
	if (!entry.icon.empty()) {
		text += "Icon=" + EscapeStringValue(entry.icon) + "\n";
	}
	text += "Terminal=false\n";
	return text;
}

bool WriteFileAtomically(const std::string& path, const std::string& data, mode_t mode)
{
	static std::atomic<unsigned> counter{0};
	std::string tempPath;
	int fd = -1;
	for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
		tempPath = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
		fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
		if (fd < 0 && errno != EEXIST) {
			return false;
		}
	}
	if (fd < 0) {
		return false;
	}
	bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, data) && fsync(fd) == 0;
	ok = close(fd) == 0 && ok;
	ok = ok && rename(tempPath.c_str(), path.c_str()) == 0;
	if (!ok) {
		unlink(tempPath.c_str());
		return false;
	}
	const int dir = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir >= 0) {
		fsync(dir);
		close(dir);
	}
	return true;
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
	for (size_t pos = 1; pos <= folder.size(); ++pos) {
		if (pos == folder.size() || folder[pos] == '/') {
			const std::string part = folder.substr(0, pos);
			if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
				return false;
			}
		}
	}
	struct stat st {};
	return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace platform
