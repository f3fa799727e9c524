/*
 * Streams a package over HTTP into a file while limiting its size and its slowness.
 * DownloadPackage hangs two callbacks on one transfer, and both run inside Perform. Either can end
 * the transfer, but libcurl then reports only a general error, so they leave the cause in flags of
 * the two target structs. DownloadPackage reads these flags once Perform has returned and turns
 * them into the reason.
 */
#include "update/PackageDownload.h"

#include "update/MinimumRate.h"

#include <curl/curl.h>

#include <chrono>

namespace update {
namespace {

using Clock = std::chrono::steady_clock;

struct ProgressTarget {
	const ProgressReport* report = nullptr;
	const std::atomic<bool>* cancel = nullptr;
	// No percentage equals -1, so the first call reports even a 0.
	int last = -1;
	// The clock starts when the struct is made, so the time taken to connect counts against the
	// rate too.
	Clock::time_point start = Clock::now();
	MinimumRate rate{kMinPackageBytesPerSecond, kPackageRateWindowSeconds * 1000};
	bool tooSlow = false;
};

int PackageProgressCallback(void* data, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
	auto* target = static_cast<ProgressTarget*>(data);
	// Any value but 0 makes libcurl abort the transfer.
	if (target->cancel->load()) {
		return 1;
	}
	const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - target->start);
	if (!target->rate.Keeps(elapsed.count(), uint64_t(now))) {
		target->tooSlow = true;
		return 1;
	}
	// Without a told length, total is 0 and must not be divided by. With 50 of 200 bytes, the
	// figure is 25.
	const int percent = total > 0 ? int(double(now) / double(total) * 100.0) : 0;
	if (percent != target->last && *target->report) {
		target->last = percent;
		(*target->report)(percent);
	}
	return 0;
}

} // namespace

size_t PackageWriteCallback(char* data, size_t size, size_t count, void* target)
{
	auto* download = static_cast<DownloadTarget*>(target);
	if (download->cancel != nullptr && download->cancel->load()) {
		return 0;
	}
	const size_t bytes = size * count;
	// written never exceeds kMaxPackageSize, so the subtraction cannot wrap, whereas written +
	// bytes would need its own overflow check. A block that reaches the limit exactly is still
	// taken.
	if (bytes > kMaxPackageSize - download->written) {
		download->tooLarge = true;
		return 0;
	}
	if (download->file == nullptr) {
		download->file = fopen(download->path.c_str(), "wbe");
		if (download->file == nullptr) {
			download->failed = true;
			return 0;
		}
	}
	const size_t written = fwrite(data, 1, bytes, download->file);
	download->written += written;
	if (written != bytes) {
		download->failed = true;
	}
	// A count below the block's size tells libcurl to stop with a write error.
	return written;
}

bool DownloadPackage(const std::string& url, const std::string& path, const TransferSettings& settings,
	const std::atomic<bool>& cancel, const ProgressReport& progress, std::string& reason)
{
	HttpTransfer transfer(url, settings, 0);
	if (transfer.Handle() == nullptr) {
		reason = "the package cannot be fetched: " + transfer.Error();
		return false;
	}
	DownloadTarget target;
	target.path = path;
	target.cancel = &cancel;
	ProgressTarget progressTarget;
	progressTarget.report = &progress;
	progressTarget.cancel = &cancel;
	curl_easy_setopt(transfer.Handle(), CURLOPT_WRITEFUNCTION, PackageWriteCallback);
	curl_easy_setopt(transfer.Handle(), CURLOPT_WRITEDATA, &target);
	// libcurl leaves the progress callback uncalled unless NOPROGRESS is turned off.
	curl_easy_setopt(transfer.Handle(), CURLOPT_NOPROGRESS, 0L);
	curl_easy_setopt(transfer.Handle(), CURLOPT_XFERINFOFUNCTION, PackageProgressCallback);
	curl_easy_setopt(transfer.Handle(), CURLOPT_XFERINFODATA, &progressTarget);
	curl_easy_setopt(transfer.Handle(), CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxPackageSize));
	const bool ok = transfer.Perform();
	// fclose writes out what stdio still buffers, so a full disk may show only here. The file is
	// closed before any return, also after a failed transfer.
	const bool closed = target.file == nullptr || fclose(target.file) == 0;
	if (!ok) {
		const std::string header = transfer.HeaderFailure(progressTarget.tooSlow);
		// The order decides which cause is named when several apply: the user's cancel goes before
		// all others, and libcurl's own text comes last because it says least about an abort made
		// by the callbacks.
		if (cancel.load()) {
			reason = "the download was cancelled";
		} else if (!header.empty()) {
			reason = header;
		} else if (progressTarget.tooSlow) {
			reason = "the package came slower than " + std::to_string(kMinPackageBytesPerSecond)
				+ " bytes a second over " + std::to_string(kPackageRateWindowSeconds) + " seconds";
		} else if (target.tooLarge) {
			reason = "the package is larger than " + std::to_string(kMaxPackageSize) + " bytes";
		} else if (target.failed) {
			reason = "the package file " + path + " could not be written";
		} else {
			reason = "the package could not be fetched: " + transfer.Error();
		}
		return false;
	}
	if (!closed) {
		reason = "the package file " + path + " could not be written";
		return false;
	}
	return true;
}

} // namespace update
