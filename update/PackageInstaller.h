#ifndef UPDATE_PACKAGEINSTALLER_H
#define UPDATE_PACKAGEINSTALLER_H

// PackageInstaller: puts a zip package over the installation folder, all or
// nothing.
//
// 1. Every entry is checked before anything is written: a name of 1 to 255
//    bytes of valid UTF-8 without control characters or "\", relative (no
//    leading "/"), of non-empty components none of which is "." or "..",
//    each name once; a regular file or a folder (a name ending in "/"), never
//    a symbolic link or another kind of file; no password. At most
//    kMaxPackageEntries entries and kMaxUnpackedSize bytes in all.
// 2. The entries are extracted into a work folder inside the installation
//    folder (so on its file system), the data checked against its CRC.
// 3. They are moved into place in archive order; a file they replace is
//    moved aside first. Files of the installation that the package does not
//    hold stay as they are.
// Any failure undoes what step 3 did, so the old files stay; the work folder
// goes in every case.
//
// Files get mode 0644, or 0755 when the zip marks them executable; the
// programs named at construction (the main program, the update program
// itself) get 0755 at the top of the folder whatever the zip recorded. The
// update program may replace its own file: the running copy keeps the old
// one until it ends.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace update {

constexpr size_t kMaxPackageEntries = 10000;
constexpr uint64_t kMaxUnpackedSize = uint64_t(2) << 30;

class PackageInstaller {
public:
	PackageInstaller(std::string installFolder, std::vector<std::string> programs);

	// True when the whole package is in place; otherwise the installation is
	// as it was and `reason` says why.
	bool UnzipPackage(const std::string& packagePath, std::string& reason);

	// The name rule of step 1, for one entry name as the zip stores it.
	static bool IsAcceptableEntryName(const std::string& name, std::string& reason);

private:
	struct Entry;
	struct Move;

	bool ReadEntries(void* zip, std::vector<Entry>& entries, std::string& reason) const;
	bool Extract(void* zip, const std::vector<Entry>& entries, const std::string& stage, std::string& reason) const;
	bool MoveIntoPlace(const std::vector<Entry>& entries, const std::string& work, std::vector<Move>& done,
		std::string& reason) const;
	// Takes the moves back, last first; what could not be restored, for the
	// reason.
	std::string Undo(const std::vector<Move>& done) const;
	mode_t FileMode(const Entry& entry) const;

	std::string m_folder;
	std::vector<std::string> m_programs;
};

} // namespace update

#endif
