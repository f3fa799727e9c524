/*
 * Keeps string and 32-bit number values in text files, one file for each key folder, below a root
 * folder chosen from the environment. A get or set turns the subkey into a relative path with
 * REG_MakeKeyPath, joins it to the root in KeyFolder, then reads the key's whole file; a set
 * writes the whole file back. Gets may be answered from values parsed earlier and kept in memory,
 * and a set drops its key's kept entry. The application and user names, which form part of most
 * paths, are filled in at first use under a spin lock, while one mutex guards the files and the
 * kept values.
 */
#include "Registry.h"

#include "PathUtil.h"
#include "SyncLib.h"

#include "platform/DataFile.h"

#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

// Constant-initialised: the log writer may still read settings during static
// destruction at process exit.
std::atomic<uint32_t> g_nameSpin{0};
// An empty name means "not filled in yet"; the Ensure functions test the first character for that.
char g_appName[REG_MAX_NAME + 1];
char g_userName[REG_MAX_NAME + 1];
pthread_mutex_t g_fileLock = PTHREAD_MUTEX_INITIALIZER;

constexpr const char* kValuesFile = ".values";

// The file that holds the values of the key whose folder this is.
std::string ValuesPath(const std::string& folder)
{
	return folder + "/" + kValuesFile;
}

constexpr size_t kMaxValuesFileSize = 1024 * 1024;
constexpr const char* kTypeDword = "dword";
constexpr const char* kTypeString = "sz";

// The exchange returns the old value, so reading 0 means this thread took the lock. It is not
// recursive: a second guard on the same thread would spin forever, which is why FillAppNameLocked
// leaves the locking to its callers.
class SpinGuard {
public:
	SpinGuard()
	{
		while (SYNC_InterlockedExchange(&g_nameSpin, 1) != 0) {
			SYNC_Sleep(0);
		}
	}
	~SpinGuard() { SYNC_InterlockedExchange(&g_nameSpin, 0); }
};

// Held by GetValue and SetValue around the file work. The mutex must not be taken twice on one
// thread, so the helpers they call below take no lock themselves.
class FileLockGuard {
public:
	FileLockGuard() { pthread_mutex_lock(&g_fileLock); }
	~FileLockGuard() { pthread_mutex_unlock(&g_fileLock); }
};

bool IsSeparator(char c)
{
	return c == '/' || c == '\\';
}

// The caller holds g_nameSpin. A null name asks for the program's file name without folder and
// extension, so "/opt/x/tool.bin" gives "tool". An empty name leaves the buffer empty, and the
// next EnsureAppName then fills it from the program file.
void FillAppNameLocked(const char* name)
{
	if (name) {
		STR_CopyN(g_appName, sizeof(g_appName), name);
		return;
	}
	char path[4096];
	if (PATH_GetModuleFileName(path, sizeof(path))) {
		PATH_GetBaseName(path, g_appName, sizeof(g_appName));
	}
	// Reached with an empty buffer when the program's path can't be had or yields no base name; a
	// name set earlier survives a failed lookup.
	if (!g_appName[0]) {
		STR_CopyN(g_appName, sizeof(g_appName), "Unknown");
	}
}

void EnsureAppName()
{
	SpinGuard guard;
	if (!g_appName[0]) {
		FillAppNameLocked(nullptr);
	}
}

void EnsureUserName()
{
	SpinGuard guard;
	if (g_userName[0]) {
		return;
	}
	passwd entry{};
	passwd* found = nullptr;
	char buffer[4096];
	// getpwuid_r returns 0 with a null `found` when the user has no entry, so both are tested.
	if (getpwuid_r(geteuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_name &&
		found->pw_name[0]) {
		STR_CopyN(g_userName, sizeof(g_userName), found->pw_name);
	} else {
		STR_CopyN(g_userName, sizeof(g_userName), "Unknown");
	}
}

// The first usable variable wins. REG_ROOT_ENV is taken as it stands, the other two only as
// absolute paths. An empty result makes KeyFolder fail, and with it every get and set.
std::string RootFolder()
{
	const char* moved = std::getenv(REG_ROOT_ENV);
	if (moved && moved[0]) {
		return moved;
	}
	const char* config = std::getenv("XDG_CONFIG_HOME");
	if (config && config[0] == '/') {
		return std::string(config) + "/Brelund Co., LTD.";
	}
	const char* home = std::getenv("HOME");
	if (home && home[0] == '/') {
		return std::string(home) + "/.config/Brelund Co., LTD.";
	}
	return std::string();
}

// The key's folder below the root; empty when the path is unusable (a name
// component of "." or ".." or beginning with "." could leave the root or meet
// the values file).
std::string KeyFolder(const char* subkey)
{
	char relative[REG_MAX_PATH + 1];
	const std::string root = RootFolder();
	if (root.empty() || !REG_MakeKeyPath(subkey, relative, sizeof(relative))) {
		return std::string();
	}
	std::string folder = root;
	const char* p = relative;
	while (*p) {
		const char* end = std::strchr(p, '/');
		const size_t length = end ? size_t(end - p) : std::strlen(p);
		// Empty components are skipped, so doubled and trailing slashes don't matter: "Apps/tool/"
		// and "Apps//tool" name the same folder.
		if (length > 0) {
			if (p[0] == '.') {
				return std::string();
			}
			folder += '/';
			folder.append(p, length);
		}
		p += length;
		if (*p) {
			++p;
		}
	}
	return folder;
}

// One line of a values file, with name and data unescaped. A dword's data is its decimal text.
struct Value {
	std::string type;
	std::string name;
	std::string data;
};

// Tabs separate the fields and newlines the lines, so neither may appear raw in a name or text.
// The backslash is doubled so that Unescape can tell a stored backslash followed by "t" from a
// tab.
std::string Escape(const std::string& text)
{
	std::string out;
	out.reserve(text.size());
	for (char c : text) {
		switch (c) {
		case '\\': out += "\\\\"; break;
		case '\t': out += "\\t"; break;
		case '\n': out += "\\n"; break;
		case '\r': out += "\\r"; break;
		default: out += c; break;
		}
	}
	return out;
}

std::string Unescape(const std::string& text)
{
	std::string out;
	out.reserve(text.size());
	for (size_t i = 0; i < text.size(); ++i) {
		// A lone backslash at the end has nothing to escape and is kept as it is.
		if (text[i] != '\\' || i + 1 == text.size()) {
			out += text[i];
			continue;
		}
		switch (text[++i]) {
		case 't': out += '\t'; break;
		case 'n': out += '\n'; break;
		case 'r': out += '\r'; break;
		// Covers the doubled backslash; for an unknown escape only the backslash is dropped.
		default: out += text[i]; break;
		}
	}
	return out;
}

// Ignores case, so "Level" and "LEVEL" are one value.
bool SameName(const std::string& a, const char* b)
{
	return strcasecmp(a.c_str(), b) == 0;
}

// Reads the key's values. A missing file is an empty key; false when the
// file exists but cannot be read or is implausibly large.
bool ReadValues(const std::string& folder, std::vector<Value>* values)
{
	values->clear();
	const std::string path = ValuesPath(folder);
	FILE* file = std::fopen(path.c_str(), "rb");
	if (!file) {
		// ENOTDIR means that a part of the path is not a folder, so no values file can exist there
		// either.
		return errno == ENOENT || errno == ENOTDIR;
	}
	std::string content;
	char chunk[4096];
	size_t got;
	bool ok = true;
	while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
		// Checked before appending, so `content` never grows past the limit.
		if (content.size() + got > kMaxValuesFileSize) {
			ok = false;
			break;
		}
		content.append(chunk, got);
	}
	if (std::ferror(file)) {
		ok = false;
	}
	std::fclose(file);
	if (!ok) {
		return false;
	}
	size_t start = 0;
	while (start < content.size()) {
		size_t end = content.find('\n', start);
		if (end == std::string::npos) {
			end = content.size();
		}
		const std::string line = content.substr(start, end - start);
		start = end + 1;
		const size_t tab1 = line.find('\t');
		// A missing first tab is passed on as npos, so the one test below catches lines with too
		// few fields. In "dword", tab, "Level", tab, "5" the tabs sit at 5 and 11, which gives the
		// name "Level" and the data "5".
		const size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
		if (tab2 == std::string::npos) {
			continue; // not a value line
		}
		Value value{line.substr(0, tab1), Unescape(line.substr(tab1 + 1, tab2 - tab1 - 1)),
			Unescape(line.substr(tab2 + 1))};
		// Lines of other types are left out of `values`, so the next SetValue writes the file
		// without them.
		if (value.type == kTypeDword || value.type == kTypeString) {
			values->push_back(std::move(value));
		}
	}
	return true;
}

// The logging library reads some forty values every few seconds, nearly
// always from unchanged files. A get takes the values parsed at the last
// reading when the file is still the same: same inode, size and change times.
// A file changed less than kSettleSeconds before it was read is not kept,
// since a rewrite of the same size within the file system's timestamp step
// would look unchanged. Small files only, and a bounded number of them.
struct KeptKey {
	dev_t device;
	ino_t inode;
	off_t size;
	timespec modified;
	// Status change time: it moves even when a rewrite sets the modification time back.
	timespec changed;
	std::vector<Value> values;
};
constexpr time_t kSettleSeconds = 2;
constexpr off_t kMaxKeptFileSize = 4096;
constexpr size_t kMaxKeptKeys = 64;

// Under g_fileLock. Never freed: the log writer may read during static
// destruction at process exit.
std::map<std::string, KeptKey>& KeptKeys()
{
	static auto* kept = new std::map<std::string, KeptKey>;
	return *kept;
}

bool SameTime(const timespec& a, const timespec& b)
{
	return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameFile(const KeptKey& kept, const struct stat& info)
{
	return kept.device == info.st_dev && kept.inode == info.st_ino && kept.size == info.st_size
		&& SameTime(kept.modified, info.st_mtim) && SameTime(kept.changed, info.st_ctim);
}

// ReadValues through the kept keys; the caller holds g_fileLock.
bool ReadValuesKept(const std::string& folder, std::vector<Value>* values)
{
	std::map<std::string, KeptKey>& kept = KeptKeys();
	const std::string path = ValuesPath(folder);
	struct stat before{};
	if (stat(path.c_str(), &before) != 0) {
		// The entry no longer matches a file that can be examined. ReadValues then decides whether
		// this is an empty key or an error.
		kept.erase(path);
		return ReadValues(folder, values);
	}
	const auto found = kept.find(path);
	if (found != kept.end() && SameFile(found->second, before)) {
		*values = found->second.values;
		return true;
	}
	if (found != kept.end()) {
		kept.erase(found);
	}
	if (!ReadValues(folder, values)) {
		return false;
	}
	// Kept only when the file did not change while it was read and had
	// settled before.
	struct stat after{};
	// From here on the values are good whatever happens; the remaining tests only decide whether
	// to keep them.
	if (stat(path.c_str(), &after) != 0 || after.st_size > kMaxKeptFileSize) {
		return true;
	}
	KeptKey key{after.st_dev, after.st_ino, after.st_size, after.st_mtim, after.st_ctim, *values};
	timespec now{};
	clock_gettime(CLOCK_REALTIME, &now);
	// With the clock at second 100, both times must be 98 or earlier. A time in the future is
	// refused as well.
	if (!SameFile(key, before) || after.st_ctim.tv_sec > now.tv_sec - kSettleSeconds
		|| after.st_mtim.tv_sec > now.tv_sec - kSettleSeconds) {
		return true;
	}
	// Dropping everything is enough to bound the map, since each key is simply read from its file
	// again.
	if (kept.size() >= kMaxKeptKeys) {
		kept.clear();
	}
	kept.emplace(path, std::move(key));
	return true;
}

bool MakeFolders(const std::string& folder)
{
	// Makes each prefix that ends before a slash, then the whole path. Starting at 1 avoids an
	// empty prefix for an absolute path: "/a/b" gives "/a", then "/a/b".
	for (size_t i = 1; i <= folder.size(); ++i) {
		if (i < folder.size() && folder[i] != '/') {
			continue;
		}
		const std::string part = folder.substr(0, i);
		if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
			return false;
		}
	}
	// mkdir reports EEXIST for plain files too, so the end result is checked once here.
	struct stat info{};
	return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Replaces the key's file atomically, so a crash never leaves half a file.
bool WriteValues(const std::string& folder, const std::vector<Value>& values)
{
	if (!MakeFolders(folder)) {
		return false;
	}
	std::string content;
	for (const Value& value : values) {
		// The type needs no escaping, as it is one of the two constants, which hold no tab or
		// newline.
		content += value.type + "\t" + Escape(value.name) + "\t" + Escape(value.data) + "\n";
	}
	return platform::WriteFileAtomically(ValuesPath(folder), content);
}

bool GetValue(const char* subkey, const char* name, const char* type, std::string* data)
{
	if (!name) {
		return false;
	}
	const std::string folder = KeyFolder(subkey);
	if (folder.empty()) {
		return false;
	}
	// The guard covers only the reading. `values` is this call's own copy, so the search below
	// needs no lock.
	std::vector<Value> values;
	{
		FileLockGuard guard;
		if (!ReadValuesKept(folder, &values)) {
			return false;
		}
	}
	for (const Value& value : values) {
		if (SameName(value.name, name)) {
			// The name decides alone: a value of the other type is a failure, and `*data` stays
			// unchanged.
			if (value.type != type) {
				return false;
			}
			*data = value.data;
			return true;
		}
	}
	return false;
}

bool SetValue(const char* subkey, const char* name, const char* type, const std::string& data)
{
	if (!name) {
		return false;
	}
	const std::string folder = KeyFolder(subkey);
	if (folder.empty()) {
		return false;
	}
	// Held from the reading to the writing, so two sets in this process can't overwrite each
	// other's change.
	FileLockGuard guard;
	std::vector<Value> values;
	// Reads the file itself, not the kept values. Going on after a failed read would replace the
	// file with just the new value.
	if (!ReadValues(folder, &values)) {
		return false;
	}
	bool replaced = false;
	for (Value& value : values) {
		if (SameName(value.name, name)) {
			// The new type and the new spelling of the name replace the old ones; the value's
			// place in the file stays.
			value = Value{type, name, data};
			replaced = true;
			break;
		}
	}
	if (!replaced) {
		values.push_back(Value{type, name, data});
	}
	// Dropped before the write, so the next get looks at the file whether or not the write
	// succeeds.
	KeptKeys().erase(ValuesPath(folder));
	return WriteValues(folder, values);
}

} // namespace

bool REG_GetString(const char* subkey, const char* name, char* buffer, uint32_t size, bool* tooLong)
{
	if (tooLong) {
		*tooLong = false;
	}
	if (!buffer || size == 0) {
		return false;
	}
	std::string data;
	if (!GetValue(subkey, name, kTypeString, &data)) {
		return false;
	}
	// A text that doesn't fit is refused, not cut: "abcd" needs 5 bytes, so a size of 4 sets
	// `tooLong` and leaves the buffer untouched.
	if (data.size() + 1 > size) {
		if (tooLong) {
			*tooLong = true;
		}
		return false;
	}
	std::memcpy(buffer, data.c_str(), data.size() + 1);
	return true;
}

bool REG_GetDword(const char* subkey, const char* name, uint32_t* value)
{
	if (!value) {
		return false;
	}
	std::string data;
	// Ten digits are enough for 4294967295, the largest value, and keep the sum far below the
	// 64-bit limit.
	if (!GetValue(subkey, name, kTypeDword, &data) || data.empty() || data.size() > 10) {
		return false;
	}
	uint64_t number = 0;
	for (char c : data) {
		if (c < '0' || c > '9') {
			return false;
		}
		number = number * 10 + uint64_t(c - '0');
	}
	// Ten digits can still be too large: 4294967296 is refused here.
	if (number > 0xFFFFFFFFu) {
		return false;
	}
	*value = static_cast<uint32_t>(number);
	return true;
}

bool REG_SetString(const char* subkey, const char* name, const char* text)
{
	// The null test comes first because a null pointer can't be turned into the std::string that
	// SetValue takes.
	return text && SetValue(subkey, name, kTypeString, text);
}

bool REG_SetDword(const char* subkey, const char* name, uint32_t value)
{
	return SetValue(subkey, name, kTypeDword, std::to_string(value));
}

// The first character picks the branch. With user "ann" and application "tool", "\x" gives "x",
// "@\x" gives "User/ann/x", "@x" gives "User/ann/tool/x" and plain "x" gives "Apps/tool/x". A null
// subkey counts as empty and gives "Apps/tool/". Once the buffer has been accepted, a failure
// leaves `out` empty.
bool REG_MakeKeyPath(const char* subkey, char* out, uint32_t size)
{
	if (!out || size == 0) {
		return false;
	}
	out[0] = '\0';
	if (!subkey) {
		subkey = "";
	}
	std::string path;
	if (IsSeparator(subkey[0])) {
		path = subkey + 1;
	} else if (subkey[0] == '@') {
		EnsureUserName();
		EnsureAppName();
		const char* rest = subkey + 1;
		if (IsSeparator(rest[0])) {
			path = std::string("User/") + g_userName + "/" + (rest + 1);
		} else {
			path = std::string("User/") + g_userName + "/" + g_appName + "/" + rest;
		}
	} else {
		EnsureAppName();
		path = std::string("Apps/") + g_appName + "/" + subkey;
	}
	if (path.size() > REG_MAX_PATH || path.size() + 1 > size) {
		return false;
	}
	// Done after the branches, so backslashes in the user and application names become slashes as
	// well.
	for (char& c : path) {
		if (c == '\\') {
			c = '/';
		}
	}
	std::memcpy(out, path.c_str(), path.size() + 1);
	return true;
}

// Null goes back to the name taken from the program file. Keys without a leading separator or "@\"
// resolve to other folders from then on.
void REG_SetAppName(const char* name)
{
	SpinGuard guard;
	FillAppNameLocked(name);
}

// The result points to the shared buffer, so a later REG_SetAppName changes the text behind it.
const char* REG_GetAppName()
{
	EnsureAppName();
	return g_appName;
}
