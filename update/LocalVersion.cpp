#include "update/LocalVersion.h"

#include "update/FileVersionMarker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace update {
namespace {

struct FileCloser {
	void operator()(FILE* file) const { fclose(file); }
};

// The version behind the marker at `at` in `data`; false when no NUL ends a
// non-empty text within the bound.
bool VersionAt(const char* data, size_t size, size_t at, std::string& version)
{
	const size_t begin = at + strlen(QUILL_FILE_VERSION_MARKER);
	const size_t end = std::min(size, begin + kMaxVersionText + 1);
	const void* nul = memchr(data + begin, '\0', end - begin);
	if (nul == nullptr || nul == data + begin) {
		return false;
	}
	version.assign(data + begin, static_cast<const char*>(nul));
	return true;
}

} // namespace

std::string GetLocalVersion(const std::string& path)
{
	std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rb"));
	if (!file) {
		return std::string();
	}
	const std::string marker = QUILL_FILE_VERSION_MARKER;
	// A marker and its version may straddle two blocks: the tail of one block
	// is kept in front of the next.
	const size_t keep = marker.size() + kMaxVersionText;
	const size_t block = 64 * 1024;
	std::vector<char> buffer(keep + block);
	size_t filled = 0;
	bool atEnd = false;
	while (!atEnd) {
		const size_t got = fread(buffer.data() + filled, 1, block, file.get());
		atEnd = got < block;
		filled += got;
		// Markers whose version may still be cut are looked at with the next block.
		const size_t searchEnd = atEnd ? filled : filled - std::min(filled, keep);
		const char* data = buffer.data();
		for (size_t from = 0; from < searchEnd;) {
			const void* found = memmem(data + from, filled - from, marker.data(), marker.size());
			if (found == nullptr) {
				break;
			}
			const size_t at = size_t(static_cast<const char*>(found) - data);
			if (at >= searchEnd) {
				break;
			}
			from = at + 1;
			std::string version;
			if (VersionAt(data, filled, at, version)) {
				std::replace(version.begin(), version.end(), ',', '.');
				return version;
			}
		}
		const size_t carry = filled - searchEnd;
		memmove(buffer.data(), buffer.data() + searchEnd, carry);
		filled = carry;
	}
	return std::string();
}

} // namespace update
