#ifndef CLIENT_XDGDOWNLOADAGENT_H
#define CLIENT_XDGDOWNLOADAGENT_H

// XdgDownloadAgent: the desktop's registered ed2k handler (the application
// that x-scheme-handler/ed2k opens) as the download agent. Each link starts
// the handler once, its desktop entry's Exec line expanded with the link as
// a single argument; the program is spawned directly, never through a shell,
// since links carry file names from the network. The entry is read and its
// Exec line split and expanded by platform/DesktopEntry.h.

#include "DownloadAgent.h"

#include "platform/DesktopEntry.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

class XdgDownloadAgent : public DownloadAgent {
public:
	// The agent for the registered handler, or null when no handler is
	// registered or its desktop entry cannot be used.
	static std::unique_ptr<XdgDownloadAgent> create();
	// The agent for one desktop entry file; null when it has no usable Exec.
	static std::unique_ptr<XdgDownloadAgent> fromDesktopFile(const QString& path);

	// Starts the handler for the link; false for a link that is not an
	// ed2k link or when the handler cannot be started.
	bool addTask(const QString& link) override;
	bool commitTasks() override;

	const QString& desktopFile() const { return desktopFilePath; }

	// The id of the desktop entry registered for the ed2k scheme, or empty.
	static QString registeredHandlerId();
	// The desktop entry file for an id in the XDG data folders, or empty.
	static QString findDesktopFile(const QString& desktopId);

private:
	XdgDownloadAgent(QString desktopFilePath, std::vector<std::string> execArguments, platform::ExecFields fields);

	QString desktopFilePath;
	std::vector<std::string> execArguments; // split, field codes not expanded
	platform::ExecFields fields;            // all but the link, which each task sets
};

#endif
