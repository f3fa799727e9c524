// kadnode: a headless Kad node driven through standard input, for the
// end-to-end tests and the benchmarks. See KadNodeOptions.h for the command
// line and NodeShell.h for the commands. The engine's debug log is debug.log
// in the data folder.
//
// The engine, its events and the result callback run on the main thread;
// a second thread only reads standard input and posts each line through the
// Kad event queue.

#include "CommandLineEvent.h"
#include "KadNodeOptions.h"
#include "LineReader.h"
#include "NodeShell.h"
#include "NodeStatus.h"
#include "ResultLine.h"

#include "KadLibrary.h"
#include "common/KadEventLoop.h"
#include "common/KadEventQueue.h"
#include "KadMain.h"
#include "utils/NetworkFunctions.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// How long the node may take to start once its socket is open (the IP
// filter loads first).
const std::chrono::seconds kStartTimeout(60);

void PrintLine(const std::string& line)
{
	std::fputs(line.c_str(), stdout);
	std::fputc('\n', stdout);
	std::fflush(stdout);
}

void PrintError(const std::string& text)
{
	std::fprintf(stderr, "kadnode: %s\n", text.c_str());
	std::fflush(stderr);
}

std::string BindTarget(const KadNodeOptions& options)
{
	std::string target;
	if (!options.bindAddress.empty()) {
		target += " on " + options.bindAddress;
	}
	if (options.port != 0) {
		target += " port " + std::to_string(options.port);
	}
	return target;
}

KadHostOptions HostOptions(const KadNodeOptions& options)
{
	KadHostOptions host;
	host.dataDir = options.dataDir;
	host.debugLog = options.dataDir + "/debug.log";
	host.bindAddress = options.bindAddress;
	host.udpPort = options.port;
	if (options.testNetwork) {
		host.networkAlive = [] { return true; };
	}
	host.startupProblem = [](const std::string& message) { PrintError(message); };
	return host;
}

} // namespace

extern "C" void KadNodePrintResult(uint32_t searchId, const _SEARCHRESULT& result)
{
	PrintLine(FormatResultLine(searchId, result));
}

int main(int argc, char** argv)
{
	KadNodeOptions options;
	const std::string problem = options.Parse(argc, argv);
	if (!problem.empty()) {
		PrintError(problem);
		std::fprintf(stderr, "%s\n", KadNodeOptions::Usage());
		return 2;
	}
	// Only here does loopback count as routable; the desktop program never
	// sets it.
	SetLoopbackRoutable(options.testNetwork);

	CKadEventLoop loop;
	KadLibrary library(HostOptions(options));
	library.Init(&KadNodePrintResult);
	const KadMain* host = library.Host();
	if (!host || !host->IsSocketBound()) {
		PrintError("cannot bind the UDP socket" + BindTarget(options));
		library.Close();
		return 1;
	}
	PrintLine("port " + std::to_string(host->GetBoundPort()));

	if (!loop.RunUntil(&nodestatus::IsRunning, kStartTimeout)) {
		PrintError("the Kad node did not start");
		library.Close();
		return 1;
	}
	PrintLine("id " + nodestatus::KadIdHex());

	NodeShell shell(library, &PrintLine);
	LineReader reader(
		STDIN_FILENO, [&shell](const std::string& line) { CKadEventQueue::Post(&shell, CommandLineEvent(line)); },
		[&shell] { CKadEventQueue::Post(&shell, CommandLineEvent::End()); });
	if (!reader.Start()) {
		PrintError("cannot read standard input");
		library.Close();
		return 1;
	}
	while (!loop.RunUntil([&shell] { return shell.IsFinished(); }, std::chrono::hours(1))) {
	}
	reader.Stop();
	library.Close();
	return 0;
}
