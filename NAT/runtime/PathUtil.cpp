/*
 * Answers path questions by scanning the text in place, and makes folders through the POSIX calls.
 * PATH_GetBaseName builds on PATH_GetFileName and PATH_GetExtension, whose results point into the
 * caller's string; DIR_MakeRecursive calls DIR_Make for each prefix of the path.
 */
#include "PathUtil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

bool IsSeparator(char c)
{
	return c == '/' || c == '\\';
}

bool IsFolder(const char* path)
{
	struct stat info{};
	return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The file system knows only "/" as a separator.
std::string PosixPath(const char* path)
{
	std::string posix(path);
	for (char& c : posix) {
		if (c == '\\') {
			c = '/';
		}
	}
	return posix;
}

} // namespace

bool PATH_GetModuleFileName(char* buffer, uint32_t size)
{
	if (!buffer || size == 0) {
		return false;
	}
	// readlink writes no terminating zero and cuts a long result silently, so a length equal to
	// `size` counts as not fitting.
	const ssize_t length = readlink("/proc/self/exe", buffer, size);
	if (length <= 0 || static_cast<uint32_t>(length) >= size) {
		buffer[0] = '\0';
		return false;
	}
	buffer[length] = '\0';
	return true;
}

const char* PATH_GetFileName(const char* path)
{
	if (!path) {
		return nullptr;
	}
	const char* name = path;
	for (const char* p = path; *p; ++p) {
		if (IsSeparator(*p)) {
			name = p + 1;
		}
	}
	return name;
}

const char* PATH_GetExtension(const char* path)
{
	if (!path) {
		return nullptr;
	}
	const char* name = PATH_GetFileName(path);
	const char* dot = std::strrchr(name, '.');
	return dot ? dot : name + std::strlen(name);
}

char* PATH_GetBaseName(const char* path, char* out, uint32_t size)
{
	if (!out || size == 0) {
		return out;
	}
	out[0] = '\0';
	if (!path) {
		return out;
	}
	const char* name = PATH_GetFileName(path);
	// Both pointers lie in `path`, so their distance is the base name's length: "a/b.tar.gz" gives
	// 5, "b.tar".
	size_t length = static_cast<size_t>(PATH_GetExtension(path) - name);
	if (length > size - 1) {
		length = size - 1;
	}
	std::memcpy(out, name, length);
	out[length] = '\0';
	return out;
}

bool DIR_Make(const char* path)
{
	if (!path || !*path) {
		return false;
	}
	const std::string folder = PosixPath(path);
	if (mkdir(folder.c_str(), 0755) == 0) {
		return true;
	}
	// EEXIST is also reported for a plain file, hence the second look.
	return errno == EEXIST && IsFolder(folder.c_str());
}

bool DIR_MakeRecursive(const char* path)
{
	if (!path) {
		return false;
	}
	const size_t length = std::strlen(path);
	if (length > PATH_MAX_LENGTH) {
		return false;
	}
	std::string prefix;
	// Starting at 1 skips a leading separator, and the ':' test skips a drive prefix. "/a/b" makes
	// "/a" here and "/a/b" after the loop.
	for (size_t i = 1; i < length; ++i) {
		if (IsSeparator(path[i]) && path[i - 1] != ':') {
			prefix.assign(path, i);
			if (!DIR_Make(prefix.c_str())) {
				return false;
			}
		}
	}
	// With a trailing separator the loop has already made the last folder.
	if (length == 0 || IsSeparator(path[length - 1])) {
		return true;
	}
	return DIR_Make(path);
}

void STR_CopyN(char* dest, uint32_t size, const char* src)
{
	if (!dest || size == 0) {
		return;
	}
	size_t length = src ? std::strlen(src) : 0;
	if (length > size - 1) {
		length = size - 1;
	}
	if (length) {
		std::memcpy(dest, src, length);
	}
	dest[length] = '\0';
}
