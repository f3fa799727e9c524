#include "update/HttpTransfer.h"

#include <curl/curl.h>

namespace update {

std::string UrlScheme(const std::string& url)
{
	CURLU* parsed = curl_url();
	if (parsed == nullptr) {
		return std::string();
	}
	std::string scheme;
	char* part = nullptr;
	if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK
		&& curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
		scheme = part;
		curl_free(part);
	}
	curl_url_cleanup(parsed);
	return scheme;
}

bool IsAcceptablePackageUrl(const std::string& descriptionUrl, const std::string& packageUrl, std::string& reason)
{
	const std::string scheme = UrlScheme(packageUrl);
	if (scheme != "http" && scheme != "https") {
		reason = "the package address is no http or https address";
		return false;
	}
	if (UrlScheme(descriptionUrl) == "https" && scheme != "https") {
		reason = "an https description names a package over plain http";
		return false;
	}
	return true;
}

HttpTransfer::HttpTransfer(const std::string& url, const TransferSettings& settings, long maxRedirects)
{
	const std::string scheme = UrlScheme(url);
	if (scheme != "http" && scheme != "https") {
		m_error = "no http or https address";
		return;
	}
	m_handle = curl_easy_init();
	if (m_handle == nullptr) {
		m_error = "no transfer handle";
		return;
	}
	curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_errorBuffer);
	curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
	curl_easy_setopt(m_handle, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
	curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, maxRedirects > 0 ? 1L : 0L);
	curl_easy_setopt(m_handle, CURLOPT_MAXREDIRS, maxRedirects);
	curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSeconds);
	curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedLimitBytes);
	curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedTimeSeconds);
	curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
	if (!settings.caFile.empty()) {
		curl_easy_setopt(m_handle, CURLOPT_CAINFO, settings.caFile.c_str());
	}
	if (curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str()) != CURLE_OK) {
		m_error = "the address was refused";
		curl_easy_cleanup(m_handle);
		m_handle = nullptr;
	}
}

HttpTransfer::~HttpTransfer()
{
	if (m_handle != nullptr) {
		curl_easy_cleanup(m_handle);
	}
}

bool HttpTransfer::Perform()
{
	if (m_handle == nullptr) {
		return false;
	}
	m_errorBuffer[0] = '\0';
	const CURLcode result = curl_easy_perform(m_handle);
	if (result == CURLE_OK) {
		m_error.clear();
		return true;
	}
	m_error = m_errorBuffer[0] != '\0' ? m_errorBuffer : curl_easy_strerror(result);
	return false;
}

long HttpTransfer::ResponseCode() const
{
	long code = 0;
	if (m_handle != nullptr) {
		curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &code);
	}
	return code;
}

} // namespace update
