#ifndef CLIENT_DOWNLOADAGENT_H
#define CLIENT_DOWNLOADAGENT_H

// DownloadAgent: the outside program that downloads ed2k links for us. The
// client only hands links over: addTask once per link, in order, then one
// commitTasks. The main window creates the process-wide agent once while it
// is built (none when no agent is installed); the result tree's downloads go
// through downloadLinks. GUI thread only.

#include <QString>
#include <QStringList>

#include <memory>

class DownloadAgent {
public:
	virtual ~DownloadAgent() = default;

	// Hands one link to the agent; false when the agent refused it.
	virtual bool addTask(const QString& link) = 0;
	// Ends one hand-over (also after no links); false on failure.
	virtual bool commitTasks() = 0;
};

// The process-wide agent, or null when there is none. It is kept for the
// whole run; setting another replaces (and frees) the previous one.
DownloadAgent* downloadAgent();
void setDownloadAgent(std::unique_ptr<DownloadAgent> agent);

enum class HandOverResult {
	Done,
	NoAgent,
	Failed, // a call failed: the remaining links and the commit were skipped
};

// Hands every link to agent, in order, then commits; stops at the first
// failed call.
HandOverResult handOverLinks(DownloadAgent* agent, const QStringList& links);

// Hands the links to the process-wide agent and tells the user through the
// shared message window when there is no agent or it failed.
void downloadLinks(const QStringList& links);

#endif
