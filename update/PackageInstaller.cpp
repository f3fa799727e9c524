/*
 * Installs a zip package over a folder so that a failure puts the old files back. UnzipPackage
 * leads the way: ReadEntries checks the whole archive and lists its entries, Extract unpacks them
 * into "new" inside a work folder, and MoveIntoPlace renames them into the installation, putting
 * replaced files into "old" of the same work folder. Each change to the installation is recorded
 * as a Move, and Undo walks these records backwards. The entry list ties the steps together, since
 * Extract and MoveIntoPlace rely on its names having passed the checks and on its archive order.
 */
#include "update/PackageInstaller.h"

#include "update/ScopedTempDir.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace update {

struct PackageInstaller::Entry {
	std::string name; // relative path, without the trailing "/" of a folder
	bool isFolder = false;
	bool executable = false;
	uint64_t size = 0;
};

// One step of the move into place, as Undo takes it back.
struct PackageInstaller::Move {
	std::string target;
	std::string backup;  // where the replaced file went; empty: there was none
	bool folder = false; // a folder made for the package
	bool placed = false; // the new file stands at target
};

namespace {

constexpr size_t kMaxEntryName = 255;
constexpr unsigned kUnixHost = 3;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const std::string& text)
{
	const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
	const size_t size = text.size();
	for (size_t i = 0; i < size;) {
		const unsigned char lead = bytes[i];
		size_t length;
		uint32_t code;
		if (lead < 0x80) {
			++i;
			continue;
		} else if ((lead & 0xE0) == 0xC0) {
			length = 2;
			code = lead & 0x1F;
		} else if ((lead & 0xF0) == 0xE0) {
			length = 3;
			code = lead & 0x0F;
		} else if ((lead & 0xF8) == 0xF0) {
			length = 4;
			code = lead & 0x07;
		} else {
			return false;
		}
		// i is below size here, so the subtraction cannot wrap. It keeps the loop below from
		// reading past the end when the text stops within a character.
		if (size - i < length) {
			return false;
		}
		for (size_t k = 1; k < length; ++k) {
			if ((bytes[i + k] & 0xC0) != 0x80) {
				return false;
			}
			code = code << 6 | (bytes[i + k] & 0x3F);
		}
		// Indexed by sequence length: the smallest code that needs that many bytes. The bytes C0
		// AF decode to 0x2F, a "/", which is below 0x80 and so refused; otherwise a separator
		// could hide from the checks on single bytes.
		static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
		if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
			return false;
		}
		i += length;
	}
	return true;
}

// The cast matters where char is signed: bytes of 0x80 and above would be negative there and count
// as control characters.
bool IsForbiddenInName(char c)
{
	return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\';
}

// Empty parts are kept, so "a//b" gives "a", "" and "b", and an empty name gives one empty part.
// IsAcceptableEntryName needs them to refuse doubled slashes.
std::vector<std::string> Components(const std::string& name)
{
	std::vector<std::string> parts;
	size_t begin = 0;
	while (true) {
		const size_t slash = name.find('/', begin);
		parts.push_back(name.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin));
		if (slash == std::string::npos) {
			return parts;
		}
		begin = slash + 1;
	}
}

// "a/b/c" gives "a/b"; a name without a slash gives an empty text, for which MakeFolders has
// nothing to do.
std::string ParentOf(const std::string& path)
{
	const size_t slash = path.rfind('/');
	return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Makes `path` and the folders above it below `base` (which exists); each
// folder made is appended to `made` when it is given.
bool MakeFolders(const std::string& base, const std::string& relative, std::vector<std::string>* made)
{
	if (relative.empty()) {
		return true;
	}
	std::string path = base;
	for (const std::string& part : Components(relative)) {
		path += "/" + part;
		struct stat st {};
		if (stat(path.c_str(), &st) == 0) {
			if (!S_ISDIR(st.st_mode)) {
				// stat succeeded and set no error, but callers build their message from errno.
				errno = ENOTDIR;
				return false;
			}
			continue;
		}
		if (mkdir(path.c_str(), 0755) != 0) {
			return false;
		}
		// Recorded at once, so when a deeper folder fails, the caller still knows of those already
		// made.
		if (made != nullptr) {
			made->push_back(path);
		}
	}
	return true;
}

// Reads errno, so it has to be called before another system call can change it.
std::string SystemError(const std::string& what, const std::string& path)
{
	return what + " " + path + ": " + strerror(errno);
}

} // namespace

PackageInstaller::PackageInstaller(std::string installFolder, std::vector<std::string> programs)
	: m_folder(std::move(installFolder))
	, m_programs(std::move(programs))
{
}

bool PackageInstaller::IsAcceptableEntryName(const std::string& name, std::string& reason)
{
	const std::string shown = "\"" + name.substr(0, 80) + "\"";
	if (name.empty() || name.size() > kMaxEntryName) {
		reason = "the entry name " + shown + " is empty or longer than 255 bytes";
	} else if (!IsValidUtf8(name)) {
		reason = "the entry name " + shown + " is no valid UTF-8";
	} else if (std::any_of(name.begin(), name.end(), IsForbiddenInName)) {
		reason = "the entry name " + shown + " holds a control character or a backslash";
	} else if (name[0] == '/') {
		reason = "the entry name " + shown + " is an absolute path";
	} else {
		// Just one trailing slash is taken off: "bin/" becomes "bin" and passes, while "bin//"
		// becomes "bin/", whose last component is empty, and is refused.
		const std::string path = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
		for (const std::string& part : Components(path)) {
			if (part.empty() || part == "." || part == "..") {
				reason = "the entry name " + shown + " has an empty, \".\" or \"..\" component";
				return false;
			}
		}
		return true;
	}
	return false;
}

bool PackageInstaller::UnzipPackage(const std::string& packagePath, std::string& reason)
{
	unzFile zip = unzOpen64(packagePath.c_str());
	if (zip == nullptr) {
		reason = "the package " + packagePath + " is no zip archive";
		return false;
	}
	std::vector<Entry> entries;
	// Has to outlive the call to Undo below, because the backups that Undo renames back lie in
	// this folder.
	ScopedTempDir work;
	bool ok = ReadEntries(zip, entries, reason);
	if (ok && !work.CreateUniqueIn(m_folder, ".update-")) {
		reason = SystemError("no work folder can be made in", m_folder);
		ok = false;
	}
	const std::string stage = work.Path() + "/new";
	if (ok && mkdir(stage.c_str(), 0700) != 0) {
		reason = SystemError("cannot make", stage);
		ok = false;
	}
	// A failure skips the remaining steps through ok instead of returning, so that unzClose is
	// reached on every path.
	ok = ok && Extract(zip, entries, stage, reason);
	unzClose(zip);
	if (!ok) {
		return false;
	}
	std::vector<Move> done;
	if (!MoveIntoPlace(entries, work.Path(), done, reason)) {
		// What could not be restored is added to the first cause instead of replacing it.
		reason += Undo(done);
		return false;
	}
	return true;
}

bool PackageInstaller::ReadEntries(void* zip, std::vector<Entry>& entries, std::string& reason) const
{
	std::set<std::string> names;
	uint64_t total = 0;
	int result = unzGoToFirstFile(zip);
	while (result == UNZ_OK) {
		if (entries.size() == kMaxPackageEntries) {
			reason = "the package has more than " + std::to_string(kMaxPackageEntries) + " entries";
			return false;
		}
		unz_file_info64 info {};
		// Room for the longest allowed name, one byte more and a NUL.
		char name[kMaxEntryName + 2] = {};
		if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
			reason = "an entry of the package cannot be read";
			return false;
		}
		// A name longer than the buffer, or one with a NUL, is cut here.
		const std::string stored(name, std::min<size_t>(info.size_filename, sizeof name - 1));
		// The length is tested first because an overlong name may fill the buffer without a NUL,
		// and strlen would then run past it. A name "a", NUL, "b" has size 3 but strlen 1, and is
		// refused.
		if (info.size_filename > kMaxEntryName || strlen(name) != info.size_filename) {
			reason = "the entry name \"" + stored.substr(0, 80) + "\" is longer than 255 bytes or holds a NUL";
			return false;
		}
		if (!IsAcceptableEntryName(stored, reason)) {
			return false;
		}
		if (info.flag & 1) {
			reason = "the entry \"" + stored + "\" has a password";
			return false;
		}
		Entry entry;
		entry.isFolder = stored.back() == '/';
		entry.name = entry.isFolder ? stored.substr(0, stored.size() - 1) : stored;
		entry.size = info.uncompressed_size;
		// The high byte tells which system made the entry. Only for Unix are the upper 16 bits of
		// external_fa read as a mode: 0x81ED0000 gives octal 100755, a regular file that is
		// executable. Entries from other systems stay not executable.
		if ((info.version >> 8) == kUnixHost) {
			const mode_t mode = mode_t(info.external_fa >> 16);
			const mode_t type = mode & S_IFMT;
			// A type of 0 means that none was recorded; the trailing slash alone then decides
			// between file and folder. A recorded type has to agree with it.
			if (type != 0 && type != (entry.isFolder ? S_IFDIR : S_IFREG)) {
				reason = "the entry \"" + stored + "\" is a symbolic link or no regular file";
				return false;
			}
			entry.executable = (mode & 0111) != 0;
		}
		// The names are compared without the trailing slash, so a file "a" and a folder "a/" clash
		// as well.
		if (!names.insert(entry.name).second) {
			reason = "the entry \"" + entry.name + "\" stands twice in the package";
			return false;
		}
		// total stays at or below kMaxUnpackedSize, so the subtraction cannot wrap, while a sum
		// with a huge size from the archive could.
		if (entry.size > kMaxUnpackedSize - total) {
			reason = "the package unpacks to more than " + std::to_string(kMaxUnpackedSize) + " bytes";
			return false;
		}
		total += entry.size;
		entries.push_back(entry);
		result = unzGoToNextFile(zip);
	}
	// The loop also stops on a read error; only the end-of-list code proves that every entry was
	// seen.
	if (result != UNZ_END_OF_LIST_OF_FILE) {
		reason = "the next entry of the package cannot be reached";
		return false;
	}
	if (entries.empty()) {
		reason = "the package is empty";
		return false;
	}
	return true;
}

// Goes through the archive a second time in step with entries, so each path that continues must
// advance the archive by exactly one entry.
bool PackageInstaller::Extract(
	void* zip, const std::vector<Entry>& entries, const std::string& stage, std::string& reason) const
{
	std::vector<char> block(8192);
	int result = unzGoToFirstFile(zip);
	for (const Entry& entry : entries) {
		if (result != UNZ_OK) {
			reason = "the package changed while it was read";
			return false;
		}
		const std::string path = stage + "/" + entry.name;
		if (entry.isFolder) {
			if (!MakeFolders(stage, entry.name, nullptr)) {
				reason = SystemError("cannot make", path);
				return false;
			}
			result = unzGoToNextFile(zip);
			continue;
		}
		if (!MakeFolders(stage, ParentOf(entry.name), nullptr)) {
			reason = SystemError("cannot make the folder of", path);
			return false;
		}
		// O_EXCL refuses a path that already exists, as when two names fall together on a file
		// system that ignores case. The file stays private to its owner until fchmod sets the
		// final mode.
		const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd < 0) {
			reason = SystemError("cannot create", path);
			return false;
		}
		bool ok = unzOpenCurrentFile(zip) == UNZ_OK;
		uint64_t written = 0;
		int got = 0;
		while (ok && (got = unzReadCurrentFile(zip, block.data(), unsigned(block.size()))) > 0) {
			// A short write counts as a failure and is not continued.
			ok = write(fd, block.data(), size_t(got)) == got;
			written += uint64_t(got);
		}
		// got is 0 at the proper end of the data and negative on an error. The size has to match
		// too, since the total limit was checked against the recorded sizes.
		ok = ok && got == 0 && written == entry.size;
		// The CRC is checked when the entry is closed.
		ok = unzCloseCurrentFile(zip) == UNZ_OK && ok;
		// ok stands last so that the call is made even after a failure; the other way round, close
		// would be skipped and the descriptor lost.
		ok = fchmod(fd, FileMode(entry)) == 0 && ok;
		ok = close(fd) == 0 && ok;
		if (!ok) {
			reason = "the entry \"" + entry.name + "\" cannot be unpacked (damaged data, or the disk is full)";
			return false;
		}
		result = unzGoToNextFile(zip);
	}
	return true;
}

bool PackageInstaller::MoveIntoPlace(
	const std::vector<Entry>& entries, const std::string& work, std::vector<Move>& done, std::string& reason) const
{
	const std::string stage = work + "/new";
	const std::string old = work + "/old";
	if (mkdir(old.c_str(), 0700) != 0) {
		reason = SystemError("cannot make", old);
		return false;
	}
	for (const Entry& entry : entries) {
		std::vector<std::string> made;
		const bool folders = MakeFolders(m_folder, entry.isFolder ? entry.name : ParentOf(entry.name), &made);
		// Recorded before the result is looked at, so that Undo also removes folders from a chain
		// that was only partly made.
		for (const std::string& folder : made) {
			Move move;
			move.target = folder;
			move.folder = true;
			done.push_back(move);
		}
		const std::string target = m_folder + "/" + entry.name;
		if (!folders) {
			reason = SystemError("cannot make the folder", target);
			return false;
		}
		if (entry.isFolder) {
			continue;
		}
		Move move;
		move.target = target;
		struct stat st {};
		// lstat looks at a symbolic link itself, so a link at the target is moved aside as a link
		// and its destination is left alone.
		if (lstat(target.c_str(), &st) == 0) {
			if (S_ISDIR(st.st_mode)) {
				reason = "a folder stands where the package has the file " + target;
				return false;
			}
			const std::string backup = old + "/" + entry.name;
			if (!MakeFolders(old, ParentOf(entry.name), nullptr) || rename(target.c_str(), backup.c_str()) != 0) {
				reason = SystemError("cannot move aside", target);
				return false;
			}
			move.backup = backup;
		}
		// Recorded between the two renames: if the second one fails, placed is still false, and
		// Undo puts the backup back without trying to remove a new file.
		done.push_back(move);
		if (rename((stage + "/" + entry.name).c_str(), target.c_str()) != 0) {
			reason = SystemError("cannot put in place", target);
			return false;
		}
		done.back().placed = true;
	}
	return true;
}

// Goes backwards because a folder can be removed only once it is empty: after "lib" and "lib/a"
// were recorded, "lib/a" is unlinked before rmdir takes "lib". One failed step does not stop the
// rest.
std::string PackageInstaller::Undo(const std::vector<Move>& done) const
{
	std::string failures;
	for (auto move = done.rbegin(); move != done.rend(); ++move) {
		bool ok = true;
		if (move->folder) {
			ok = rmdir(move->target.c_str()) == 0;
		} else {
			ok = !move->placed || unlink(move->target.c_str()) == 0;
			ok = (move->backup.empty() || rename(move->backup.c_str(), move->target.c_str()) == 0) && ok;
		}
		if (!ok) {
			failures += "; " + SystemError("cannot restore", move->target);
		}
	}
	return failures;
}

mode_t PackageInstaller::FileMode(const Entry& entry) const
{
	// Only a name at the top counts as a program, so an entry "sub/x" gets no execute right from a
	// program called "x".
	const bool program = entry.name.find('/') == std::string::npos
		&& std::find(m_programs.begin(), m_programs.end(), entry.name) != m_programs.end();
	return program || entry.executable ? 0755 : 0644;
}

} // namespace update
