// Feeds hostile bytes to the IP filter loader as ipfilter.dat: text, gzip
// or zip, nested or damaged. Unpacking must end cleanly within its bounds,
// leave no temporary file, and replace the file only with a list that the
// scanner reads ranges from; the scanner then reads whatever text remains.

#include "FuzzDataFolder.h"
#include "utils/IPFilterFile.h"
#include "utils/IPFilterScanner.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string& Folder()
{
	return FuzzDataFolder("ipfilterfuzz");
}

size_t FilesInFolder()
{
	size_t count = 0;
	if (DIR* dir = opendir(Folder().c_str())) {
		while (const dirent* entry = readdir(dir)) {
			count += entry->d_name[0] != '.';
		}
		closedir(dir);
	}
	return count;
}

size_t RangesIn(const std::string& path)
{
	size_t ranges = 0;
	if (FILE* in = std::fopen(path.c_str(), "r")) {
		CIPFilterScanner scanner(in);
		IPFilterRange range;
		while (scanner.Next(range)) {
			++ranges;
		}
		std::fclose(in);
	}
	return ranges;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::string path = Folder() + "ipfilter.dat";
	if (FILE* out = std::fopen(path.c_str(), "wb")) {
		std::fwrite(data, 1, size, out);
		std::fclose(out);
	}
	const FilterFileKind before = DetectFilterFileKind(path);
	const bool archive = before == FilterFileKind::Gzip || before == FilterFileKind::Zip;
	std::string why;
	const FilterFileKind kind = UnpackFilterFile(path, [] { return false; }, &why);
	if (FilesInFolder() != 1) {
		std::abort(); // a temporary file was left behind
	}
	if (kind == FilterFileKind::Text) {
		const size_t ranges = RangesIn(path);
		if (archive && ranges == 0) {
			std::abort(); // an archive replaced by something that is no list
		}
	} else if (why.empty()) {
		std::abort(); // every refusal says why
	}
	return 0;
}
