#ifndef UPDATE_PACKAGEDOWNLOAD_H
#define UPDATE_PACKAGEDOWNLOAD_H

// The package download: the package address is fetched without following
// redirects (a redirect's own body is stored and then fails the MD5 check),
// and without judging the HTTP status (an error page likewise). The file is
// streamed to disk and created only when the first block arrives, so an
// empty response leaves no file. At most kMaxPackageSize bytes are taken,
// and the transfer must bring kMinPackageBytesPerSecond on average over each
// kPackageRateWindowSeconds from its start (MinimumRate.h), connection
// included: a slow server is given time in proportion to what it sends, a
// dripping one a minute.
//
// The cancel flag ends the transfer at the next block of data or the next
// progress call (at least once a second), whichever comes first.

#include "update/HttpTransfer.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace update {

constexpr uint64_t kMaxPackageSize = uint64_t(1) << 30;
constexpr uint64_t kMinPackageBytesPerSecond = 4096;
constexpr int64_t kPackageRateWindowSeconds = 60;

// What PackageWriteCallback writes to.
struct DownloadTarget {
	std::string path;
	FILE* file = nullptr; // opened at the first block
	uint64_t written = 0;
	const std::atomic<bool>* cancel = nullptr;
	bool failed = false;   // the file could not be made or written
	bool tooLarge = false; // the package grew beyond kMaxPackageSize
};

// libcurl's write callback: the whole block, or 0 to end the transfer.
size_t PackageWriteCallback(char* data, size_t size, size_t count, void* target);

// Progress in percent of the told length (0 while none is told); called only
// when the figure changes.
using ProgressReport = std::function<void(int percent)>;

// True when the transfer succeeded; otherwise `reason` says why.
bool DownloadPackage(const std::string& url, const std::string& path, const TransferSettings& settings,
	const std::atomic<bool>& cancel, const ProgressReport& progress, std::string& reason);

} // namespace update

#endif
