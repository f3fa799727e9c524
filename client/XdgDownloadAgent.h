#ifndef CLIENT_XDGDOWNLOADAGENT_H
#define CLIENT_XDGDOWNLOADAGENT_H

// XdgDownloadAgent: the desktop's registered ed2k handler (the application
// that x-scheme-handler/ed2k opens) as the download agent. Each link starts
// the handler once, its desktop entry's Exec line expanded with the link as
// a single argument; the program is spawned directly, never through a shell,
// since links carry file names from the network.

#include "DownloadAgent.h"

#include <QString>
#include <QStringList>

#include <memory>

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
	// Splits an Exec value into its arguments by the desktop entry quoting
	// rules; false when the quoting is broken.
	static bool splitExec(const QString& exec, QStringList* arguments);
	// The arguments with the field codes expanded for one link: %u, %U, %f
	// and %F become the link (the link alone fills an argument that is only
	// the code), %% a percent sign, %i the icon option, %c the name, %k the
	// entry's path; other codes vanish. Without any link code the link is
	// appended as the last argument.
	static QStringList expandExec(const QStringList& arguments, const QString& link,
	                              const QString& name, const QString& icon,
	                              const QString& desktopFilePath);

private:
	XdgDownloadAgent(QString desktopFilePath, QStringList execArguments, QString name,
	                 QString icon);

	QString desktopFilePath;
	QStringList execArguments;
	QString name;
	QString icon;
};

#endif
