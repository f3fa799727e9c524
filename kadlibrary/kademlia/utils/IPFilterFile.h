#ifndef KAD_UTILS_IPFILTERFILE_H
#define KAD_UTILS_IPFILTERFILE_H

// What an IP filter file is, and unpacking it in place. Filter lists may come
// gzip- or zip-packed; unpacking replaces the file on disk with its content,
// but only after every layer unpacked completely and without error, within
// 64 MiB each, into text that reads as a filter list: a damaged archive, a
// bomb or an archive of something else never costs the user the file it
// was. Paths are file-system names.

#include <functional>
#include <string>

enum class FilterFileKind {
	Error,      // cannot be opened, or unpacking failed
	Unknown,    // empty, or not text
	ServerList, // an ed2k server.met
	Gzip,
	Zip,
	Text,
};

// From the first (at most ten) bytes of the file.
FilterFileKind DetectFilterFileKind(const std::string& path);

// Unpacks the file again and again until it is no archive; returns the kind
// it ends as (Error when an archive gave no filter list). A zip archive
// yields its first entry named "ipfilter.dat", "guardian.p2p" or
// "guarding.p2p" (in any case). shouldStop is asked between blocks; a stop
// drops the partial result and gives Error. Unless the result is Text, why
// receives the reason.
FilterFileKind UnpackFilterFile(const std::string& path, const std::function<bool()>& shouldStop,
	std::string* why = nullptr);

#endif
