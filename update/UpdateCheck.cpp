#include "update/UpdateCheck.h"

#include <curl/curl.h>

namespace update {

size_t HttpWriteCallback(char* data, size_t size, size_t count, void* body)
{
	auto* target = static_cast<DescriptionBody*>(body);
	const size_t bytes = size * count;
	if (bytes > kMaxDescriptionSize - target->text.size()) {
		target->tooLarge = true;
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
	curl_easy_setopt(transfer.Handle(), CURLOPT_WRITEFUNCTION, HttpWriteCallback);
	curl_easy_setopt(transfer.Handle(), CURLOPT_WRITEDATA, &target);
	if (!transfer.Perform()) {
		reason = target.tooLarge ? "the description is larger than " + std::to_string(kMaxDescriptionSize) + " bytes"
								 : "the description could not be fetched: " + transfer.Error();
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
	return IsAcceptablePackageUrl(url, info.file_url, reason);
}

} // namespace update
