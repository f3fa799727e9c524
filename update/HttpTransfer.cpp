/*
 * Wraps a libcurl easy handle from set-up to clean-up. The constructor checks the scheme and sets
 * the options, the caller adds its own callbacks, and Perform runs the transfer while
 * HeaderCallback counts header bytes. The state that callback leaves behind lets HeaderFailure
 * explain a failure afterwards, so it must be asked before the next Perform resets it.
 */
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
	// The flag lets libcurl parse schemes it cannot transfer, so callers see the actual scheme and
	// refuse it themselves.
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
	// An https description may not lead to an http package; an http description may name either.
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
	// libcurl keeps this pointer and writes to it during the transfer, so the buffer has to live
	// as long as the handle.
	curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_errorBuffer);
	curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
	curl_easy_setopt(m_handle, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
	curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, maxRedirects > 0 ? 1L : 0L);
	curl_easy_setopt(m_handle, CURLOPT_MAXREDIRS, maxRedirects);
	curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSeconds);
	curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedLimitBytes);
	curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedTimeSeconds);
	// Keeps libcurl from using signals for its time-outs, which matters in a program with several
	// threads.
	curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, HeaderCallback);
	curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, this);
	if (!settings.caFile.empty()) {
		curl_easy_setopt(m_handle, CURLOPT_CAINFO, settings.caFile.c_str());
	}
	if (curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str()) != CURLE_OK) {
		// Dropping the handle here makes null the single mark of a failed set-up, which the other
		// methods test for.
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
	// Everything left by an earlier run is cleared, as libcurl may leave the buffer untouched when
	// it fails.
	m_errorBuffer[0] = '\0';
	m_headerBytes = 0;
	m_headerTooLong = false;
	m_headerComplete = false;
	const CURLcode result = curl_easy_perform(m_handle);
	m_result = int(result);
	if (result == CURLE_OK) {
		m_error.clear();
		return true;
	}
	m_error = m_errorBuffer[0] != '\0' ? m_errorBuffer : curl_easy_strerror(result);
	return false;
}

size_t HttpTransfer::HeaderCallback(char* data, size_t size, size_t count, void* transfer)
{
	auto* self = static_cast<HttpTransfer*>(transfer);
	const size_t bytes = size * count;
	// Subtracting avoids an overflowing sum, and the count never passes the limit. With 65000 of
	// 65536 bytes used, 536 remain and a line of 600 is refused.
	if (bytes > kMaxHeaderBytes - self->m_headerBytes) {
		self->m_headerTooLong = true;
		// Returning fewer bytes than were given makes libcurl abort with a general write error;
		// the flag keeps the real cause.
		return 0;
	}
	self->m_headerBytes += bytes;
	// libcurl hands over whole lines; a new response's header (after a
	// redirect or an interim answer) starts again.
	const bool blank = (bytes == 2 && data[0] == '\r' && data[1] == '\n') || (bytes == 1 && data[0] == '\n');
	// Any further header line sets this back to false, so after a redirect it describes the newest
	// response.
	self->m_headerComplete = blank;
	return bytes;
}

std::string HttpTransfer::HeaderFailure(bool timeLimitHit) const
{
	// Before the first Perform the result is still 0, which equals CURLE_OK, so no failure is
	// named.
	if (m_handle == nullptr || m_result == CURLE_OK) {
		return std::string();
	}
	// libcurl refuses a header line beyond its own bound as if memory ran out.
	const bool libcurlTooLong = m_result == CURLE_OUT_OF_MEMORY
#if LIBCURL_VERSION_NUM >= 0x080600
		|| m_result == CURLE_TOO_LARGE
#endif
		;
	if (m_headerTooLong || (!m_headerComplete && libcurlTooLong)) {
		return "the server's header is too long";
	}
	curl_off_t requestSent = 0;
	curl_easy_getinfo(m_handle, CURLINFO_PRETRANSFER_TIME_T, &requestSent);
	const bool timedOut = timeLimitHit || m_result == CURLE_OPERATION_TIMEDOUT;
	// A request time of zero means the transfer never got as far as sending, so a connect time-out
	// is not blamed on the header.
	if (!m_headerComplete && requestSent > 0 && timedOut) {
		return "the server sent its header too slowly";
	}
	return std::string();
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
