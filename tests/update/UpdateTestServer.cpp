/*
 * Runs a Python web server as a child process and talks to it through files in one folder. Start
 * writes routes.json, launches the script and polls the port file until a port number appears; Url
 * is of use only after that. Serve changes the route map and rewrites routes.json, even while the
 * server runs, and Requests reads the log of what was asked for. StartTestServer wraps these steps
 * and turns a failed start into a skip or a test failure.
 */
#include "UpdateTestServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace updatetest {
namespace {

// Start spells this path out again in its error text and in the command that looks for the
// cryptography module, so change them together.
const char kPython[] = "/usr/bin/python3";

// JSON text whose characters U+0000 to U+00FF stand for the bytes.
std::string JsonBytes(const std::string& bytes)
{
	std::string json = "\"";
	for (unsigned char c : bytes) {
		if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
			json += char(c);
		} else {
			char escape[8];
			snprintf(escape, sizeof escape, "\\u%04x", c);
			json += escape;
		}
	}
	return json + "\"";
}

// A file that can't be opened gives an empty text, which Start relies on while the port file
// doesn't exist yet.
std::string Slurp(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

} // namespace

std::unique_ptr<UpdateTestServer> StartTestServer(const std::string& folder, bool tls, std::string& skip)
{
	mkdir(folder.c_str(), 0700);
	auto server = std::make_unique<UpdateTestServer>(folder, tls);
	std::string error;
	bool missingTool = false;
	if (server->Start(error, missingTool)) {
		return server;
	}
	// In CI a missing tool is a failure, so the tests can't silently drop out there.
	if (missingTool && !InCi()) {
		skip = error;
	} else {
		ADD_FAILURE() << error;
	}
	return nullptr;
}

UpdateTestServer::UpdateTestServer(std::string folder, bool tls)
	: m_folder(std::move(folder))
	, m_tls(tls)
{
	m_caFile = m_folder + "/ca.pem";
}

UpdateTestServer::~UpdateTestServer()
{
	// Null when Start was never called or gave up before the launch.
	if (m_process) {
		m_process->Stop(e2e::ChildProcess::Wait(2000));
	}
}

bool UpdateTestServer::Start(std::string& error, bool& skip)
{
	skip = false;
	if (access(kPython, X_OK) != 0) {
		error = "the test server needs /usr/bin/python3";
		skip = true;
		return false;
	}
	if (m_tls && system("/usr/bin/python3 -c 'import cryptography' 2>/dev/null") != 0) {
		error = "the https test server needs python3-cryptography";
		skip = true;
		return false;
	}
	// Written before the launch, so the file is there when the script starts, with any routes
	// served before Start.
	WriteRoutes();
	e2e::ChildLaunch launch;
	launch.arguments = {kPython, QUILL_SOURCE_DIR "/tests/update/update_server.py", "--routes", m_folder + "/routes.json",
		"--log", m_folder + "/requests.log", "--port-file", m_folder + "/port"};
	if (m_tls) {
		launch.arguments.insert(launch.arguments.end(), {"--ca", m_caFile});
	}
	launch.errorFile = m_folder + "/server.err";
	m_process = std::make_unique<e2e::ChildProcess>(launch);
	if (!m_process->Start(error)) {
		return false;
	}
	// Up to 1000 looks 20 ms apart, about 20 seconds in all. A missing or empty port file reads as
	// 0, which means "not yet"; a child that has ended stops the wait early, and its error output
	// goes into the message.
	for (int i = 0; i < 1000 && m_port == 0; ++i) {
		m_port = atoi(Slurp(m_folder + "/port").c_str());
		if (m_port == 0) {
			if (!m_process->IsRunning()) {
				break;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
	}
	if (m_port == 0) {
		error = "the test server did not come up: " + Slurp(m_folder + "/server.err");
		return false;
	}
	return true;
}

std::string UpdateTestServer::Url(const std::string& path) const
{
	return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

void UpdateTestServer::Serve(const std::string& path, const Route& route)
{
	m_routes[path] = route;
	WriteRoutes();
}

std::vector<std::string> UpdateTestServer::Requests() const
{
	std::vector<std::string> paths;
	std::istringstream log(Slurp(m_folder + "/requests.log"));
	for (std::string line; std::getline(log, line);) {
		paths.push_back(line);
	}
	return paths;
}

void UpdateTestServer::WriteRoutes() const
{
	std::string json = "{";
	for (const auto& entry : m_routes) {
		const Route& route = entry.second;
		// Longer than the opening brace means a route is already there and needs a comma after it.
		if (json.size() > 1) {
			json += ",";
		}
		json += JsonBytes(entry.first) + ":{\"status\":" + std::to_string(route.status);
		json += route.bodyFile.empty() ? ",\"body\":" + JsonBytes(route.body) : ",\"body_file\":" + JsonBytes(route.bodyFile);
		if (!route.location.empty()) {
			json += ",\"location\":" + JsonBytes(route.location);
		}
		if (!route.headers.empty()) {
			std::string headers;
			for (const auto& header : route.headers) {
				headers += (headers.empty() ? "" : ",") + JsonBytes(header.first) + ":" + JsonBytes(header.second);
			}
			json += ",\"headers\":{" + headers + "}";
		}
		// 0 is a real value, a stall before the first body byte, so only a negative number leaves
		// the option out.
		if (route.stallAfter >= 0) {
			json += ",\"stall_after\":" + std::to_string(route.stallAfter);
		}
		if (route.noLength) {
			json += ",\"no_length\":true";
		}
		if (route.dripSeconds > 0) {
			json += ",\"drip_seconds\":" + std::to_string(route.dripSeconds);
		}
		if (route.endlessHeader) {
			json += ",\"endless_header\":true";
		}
		if (route.dripHeaderSeconds > 0) {
			json += ",\"drip_header_seconds\":" + std::to_string(route.dripHeaderSeconds);
		}
		json += "}";
	}
	json += "}";
	// Replaced in one step: the server may read it at any moment.
	const std::string path = m_folder + "/routes.json";
	// The unnamed stream is closed at the end of this statement, so the text is completely written
	// before the rename.
	std::ofstream(path + ".part", std::ios::binary) << json;
	rename((path + ".part").c_str(), path.c_str());
}

} // namespace updatetest
