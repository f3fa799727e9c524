#ifndef PLATFORM_DATAFILE_H
#define PLATFORM_DATAFILE_H

// Data files are read whole and replaced whole. Every writer of a data file
// goes through WriteFileAtomically, or, when it fills its temporary file
// itself, ends with CommitTemporaryFile: the new contents go to a file in
// the target's folder, which is flushed to disk and renamed over the target,
// and the folder is flushed after the rename, so after a crash the target
// holds the old contents or the new ones, never a part. A failure returns
// false with its reason, such as "cannot rename /a/b.tmp-7-0 to /a/b:
// Permission denied", for the caller's log.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// Reads a regular file of at most maxSize bytes into contents. Opening never
// blocks (a FIFO in place of the file is refused, not waited on). False,
// with contents empty and the reason, for a missing, unreadable, irregular
// or larger file.
bool ReadDataFile(const std::string& path, size_t maxSize, std::string& contents, std::string* reason = nullptr);

// Replaces path with data. mode: the new file's permission bits as given,
// not cut by the umask; without it the old file's bits, or for a new file
// 0666 less the umask. On failure the old file is untouched and no temporary
// file is left.
bool WriteFileAtomically(const std::string& path, const std::string& data, std::optional<mode_t> mode = std::nullopt,
	std::string* reason = nullptr);

// The last step of a writer that fills its temporary file itself: flushes fd
// to disk, closes it (whatever happens), renames temporaryPath over target
// and flushes the folder. On failure the temporary file stays, for the
// caller to keep or remove.
bool CommitTemporaryFile(int fd, const std::string& temporaryPath, const std::string& target,
	std::string* reason = nullptr);

} // namespace platform

#endif
