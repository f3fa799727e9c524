/*
 * Fetches the update description into memory, parses it and checks its package address. HttpGet
 * hands libcurl two callbacks that share one DescriptionBody: the write callback gathers the
 * bytes, the progress callback watches the deadline. Each sets a flag before it ends the transfer,
 * and HttpGet turns that flag into the reason.
 */
#include "update/UpdateCheck.h"

#include <curl/curl.h>

namespace update {
namespace {

// libcurl calls it at least once a second, also while nothing comes.
int DescriptionProgressCallback(void* body, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
	auto* target = static_cast<DescriptionBody*>(body);
	if (std::chrono::steady_clock::now() >= target->deadline) {
		target->late = true;
		// A nonzero result makes libcurl abort the transfer.
		return 1;
	}
	return 0;
}

} // namespace

size_t HttpWriteCallback(char* data, size_t size, size_t count, void* body)
{
	auto* target = static_cast<DescriptionBody*>(body);
	const size_t bytes = size * count;
	// The text never exceeds the bound, so the subtraction cannot wrap. With 1048000 bytes held,
	// 576 more fit and 577 are refused.
	if (bytes > kMaxDescriptionSize - target->text.size()) {
		target->tooLarge = true;
		// A count other than the one offered makes libcurl fail the transfer.
		return 0;
	}
	target->text.append(data, bytes);
	return bytes;
}

bool HttpGet(const std::string& url, const TransferSettings& settings, std::string& body, std::string& reason)
{
	body.clear();
	HttpTransfer transfer(url, settings, kMaxDescriptionRedirects);
	if (transfer.Handle() == nullptr) {
		reason = "the description cannot be fetched: " + transfer.Error();
		return false;
	}
	DescriptionBody target;
	target.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDescriptionTimeLimitSeconds);
	curl_easy_setopt(transfer.Handle(), CURLOPT_WRITEFUNCTION, HttpWriteCallback);
	curl_easy_setopt(transfer.Handle(), CURLOPT_WRITEDATA, &target);
	// While NOPROGRESS is on, its default, libcurl does not call the progress callback and the
	// deadline would go unnoticed.
	curl_easy_setopt(transfer.Handle(), CURLOPT_NOPROGRESS, 0L);
	curl_easy_setopt(transfer.Handle(), CURLOPT_XFERINFOFUNCTION, DescriptionProgressCallback);
	curl_easy_setopt(transfer.Handle(), CURLOPT_XFERINFODATA, &target);
	if (!transfer.Perform()) {
		const std::string header = transfer.HeaderFailure(target.late);
		// The specific causes come first, since libcurl itself would only report an aborted
		// transfer or a write error.
		if (target.tooLarge) {
			reason = "the description is larger than " + std::to_string(kMaxDescriptionSize) + " bytes";
		} else if (!header.empty()) {
			reason = header;
		} else if (target.late) {
			reason = "the description did not come within " + std::to_string(kDescriptionTimeLimitSeconds) + " seconds";
		} else {
			reason = "the description could not be fetched: " + transfer.Error();
		}
		return false;
	}
	if (target.text.empty()) {
		reason = "the description is empty (HTTP status " + std::to_string(transfer.ResponseCode()) + ")";
		return false;
	}
	body = std::move(target.text);
	return true;
}

bool CheckForUpdate(const std::string& url, const TransferSettings& settings, UpdateInfo& info, std::string& reason)
{
	std::string body;
	if (!HttpGet(url, settings, body, reason)) {
		return false;
	}
	if (!ParseUpdateXml(body, info, reason)) {
		return false;
	}
	// `info` is already filled here, also when the address is refused.
	return IsAcceptablePackageUrl(url, info.file_url, reason);
}

} // namespace update
