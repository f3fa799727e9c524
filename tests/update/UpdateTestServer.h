#ifndef TESTS_UPDATE_UPDATETESTSERVER_H
#define TESTS_UPDATE_UPDATETESTSERVER_H

// UpdateTestServer: update_server.py on an ephemeral port of 127.0.0.1,
// plain HTTP or HTTPS with a certificate of a CA made for this server
// (CaFile()). Routes can change while it runs; it stops with the object.

#include "ChildProcess.h"
#include "SkipOutsideCi.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace updatetest {

struct Route {
	int status = 200;
	std::string body;      // bytes
	std::string bodyFile;  // sent instead of body when set
	std::string location;  // a Location header
	std::vector<std::pair<std::string, std::string>> headers; // more header lines
	long stallAfter = -1;  // send this many body bytes, then nothing
	bool noLength = false; // no Content-Length
	double dripSeconds = 0; // the body one byte at a time, this many seconds apart
	bool endlessHeader = false;   // a header line that never ends
	double dripHeaderSeconds = 0; // the header one byte at a time, this many seconds apart
};

class UpdateTestServer {
public:
	// `folder`: where its files go; https with `tls`.
	UpdateTestServer(std::string folder, bool tls);
	~UpdateTestServer();

	// False with the reason when the server did not come up; `skip` tells
	// that a tool is missing (the test may skip outside CI).
	bool Start(std::string& error, bool& skip);

	std::string Url(const std::string& path) const;
	const std::string& CaFile() const { return m_caFile; }

	void Serve(const std::string& path, const Route& route);
	// The paths asked for so far, in order.
	std::vector<std::string> Requests() const;

private:
	void WriteRoutes() const;

	std::string m_folder;
	bool m_tls;
	std::string m_caFile;
	int m_port = 0;
	std::map<std::string, Route> m_routes;
	std::unique_ptr<e2e::ChildProcess> m_process;
};

// Makes `folder` and starts a server with its files there. Null when it did
// not come up: then `skip` tells why the test may skip, or, where it may
// not, a test failure was added.
std::unique_ptr<UpdateTestServer> StartTestServer(const std::string& folder, bool tls, std::string& skip);

} // namespace updatetest

#endif
