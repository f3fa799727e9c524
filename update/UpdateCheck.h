#ifndef UPDATE_UPDATECHECK_H
#define UPDATE_UPDATECHECK_H

// The update check: fetch the update description and read it.
//
// HttpGet follows at most kMaxDescriptionRedirects redirects, takes at most
// kMaxDescriptionSize bytes (UpdateInfo.h) and ends after
// kDescriptionTimeLimitSeconds, redirects and connection included, however
// slowly the bytes come; it succeeds when the transfer does and the body is
// not empty. The HTTP status is not judged: an
// error page fails as a description. CheckForUpdate then parses it and
// checks that its package address may be fetched (HttpTransfer.h).
// Every failure gives a reason for the log.

#include "update/HttpTransfer.h"
#include "update/UpdateInfo.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace update {

constexpr long kMaxDescriptionRedirects = 5;
constexpr long kDescriptionTimeLimitSeconds = 60;

// What HttpGet's write callback fills.
struct DescriptionBody {
	std::string text;
	bool tooLarge = false;
	std::chrono::steady_clock::time_point deadline;
	bool late = false; // the deadline passed
};

// libcurl's write callback of HttpGet: appends the block to the
// DescriptionBody; ends the transfer when the body would grow beyond its
// bound.
size_t HttpWriteCallback(char* data, size_t size, size_t count, void* body);

bool HttpGet(const std::string& url, const TransferSettings& settings, std::string& body, std::string& reason);

bool CheckForUpdate(const std::string& url, const TransferSettings& settings, UpdateInfo& info, std::string& reason);

} // namespace update

#endif
