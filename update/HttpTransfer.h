#ifndef UPDATE_HTTPTRANSFER_H
#define UPDATE_HTTPTRANSFER_H

// HttpTransfer: one libcurl easy transfer with the rules every download of
// the update program keeps:
// - only http and https, also for redirects; a transfer that began with
//   https is redirected only to https;
// - for https libcurl's peer and host verification stay on; a CA bundle file
//   can be named (UpdateCaFile of service.ini), since libcurl reads no
//   SSL_CERT_FILE;
// - a connection must be made within the connect time-out, and a transfer
//   slower than the low-speed limit for the low-speed time ends, so a
//   stalled server cannot hang the program; a dripping one is ended by each
//   download's own bound on its whole time (UpdateCheck.h, PackageDownload.h);
// - redirects are followed only when asked, and then at most that many;
// - a response's header takes at most kMaxHeaderBytes; HeaderFailure() names
//   a failure that a header too long or too slow caused, in words of ours.
// The caller sets the write (and progress) callbacks on Handle().

#include <cstddef>
#include <string>

typedef void CURL;

namespace update {

// The header lines of all responses of one transfer, redirects included.
constexpr size_t kMaxHeaderBytes = 64 * 1024;

struct TransferSettings {
	std::string caFile;              // CA bundle for https; empty: the system's
	long connectTimeoutSeconds = 30;
	long lowSpeedLimitBytes = 1;     // a transfer below this many bytes a second...
	long lowSpeedTimeSeconds = 30;   // ...for this long is ended
};

// The URL's scheme in lower case; empty when it cannot be parsed.
std::string UrlScheme(const std::string& url);

// Whether a package at `packageUrl` may be fetched for a description read
// from `descriptionUrl`: http or https, and https when the description came
// over https.
bool IsAcceptablePackageUrl(const std::string& descriptionUrl, const std::string& packageUrl, std::string& reason);

class HttpTransfer {
public:
	// `maxRedirects` 0: redirects are not followed.
	HttpTransfer(const std::string& url, const TransferSettings& settings, long maxRedirects);
	~HttpTransfer();
	HttpTransfer(const HttpTransfer&) = delete;
	HttpTransfer& operator=(const HttpTransfer&) = delete;

	// Null when the handle could not be made or the URL was refused; Error()
	// then says why.
	CURL* Handle() const { return m_handle; }

	// Runs the transfer; true when libcurl reports success.
	bool Perform();
	// libcurl's reason for the last failure.
	const std::string& Error() const { return m_error; }
	// The HTTP status of the last response; 0 for none.
	long ResponseCode() const;
	// After a failed Perform: "the server's header is too long" when the
	// header went beyond our bound or libcurl's; "the server sent its header
	// too slowly" when the request was sent and a time bound (libcurl's, or
	// the caller's: `timeLimitHit`) ended the transfer before the header
	// was complete; otherwise empty.
	std::string HeaderFailure(bool timeLimitHit) const;

private:
	static size_t HeaderCallback(char* data, size_t size, size_t count, void* transfer);

	CURL* m_handle = nullptr;
	std::string m_error;
	char m_errorBuffer[256] = {};
	int m_result = 0; // libcurl's code of the last Perform
	size_t m_headerBytes = 0;
	bool m_headerTooLong = false;
	bool m_headerComplete = false; // the blank line that ends a header came last
};

} // namespace update

#endif
