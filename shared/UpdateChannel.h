#ifndef SHARED_UPDATECHANNEL_H
#define SHARED_UPDATECHANNEL_H

// UpdateChannel: how the update program reaches the main window. The window
// listens on a local socket named after its id (the number it passes to the
// update program as "-hwnd=") in a folder only this user may enter:
// "$XDG_RUNTIME_DIR/quillmoor-update", or "/tmp/quillmoor-update-<uid>" when
// that variable is unset or no absolute path. The folder is created with mode
// 0700; one that exists as anything else (a link, another user's, open to
// others) is refused, and then the channel does not listen.
//
// The update program connects and writes each message as its decimal number
// followed by a line feed (the last one may end with the connection
// instead). Only 100 to 103 are passed on; anything else, a line longer than
// a few digits, or a peer of another user (checked by the kernel's peer
// credentials) ends that connection. GUI thread only.

#include "shared/UpdateMessage.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <cstdint>

class QLocalServer;
class QLocalSocket;

class UpdateChannel : public QObject {
	Q_OBJECT

public:
	// The message numbers, as the update program sends them.
	enum Message : int {
		UpdateFound = update::WM_UPDATE_FOUND,     // a newer version exists; its download starts
		UpdateNone = update::WM_UPDATE_NONE,       // the installed version is the latest
		UpdateInstall = update::WM_UPDATE_INSTALL, // the package is ready: the main program must end
		UpdateFailed = update::WM_UPDATE_FAILED,   // the check or the download failed
	};

	explicit UpdateChannel(QObject* parent = nullptr);
	~UpdateChannel() override;

	// Listens as `id` (not 0), replacing a socket left there by an ended
	// run; false when the folder is refused or the socket cannot be made.
	bool listen(uint64_t id);
	bool isListening() const;
	// The id listened as; 0 while not listening.
	uint64_t id() const { return m_id; }

	// The channel folder, created when missing; empty when refused.
	static QString channelFolder();
	// The socket of `id` in channelFolder(); empty when that is refused.
	static QString socketPath(uint64_t id);
	// Whether the peer of a connected local socket runs as this process's
	// user.
	static bool isSameUserPeer(int socketDescriptor);

	// The update program's side: connects to the channel of `id` and sends
	// one message; false when it could not be delivered within `timeoutMs`.
	static bool send(uint64_t id, int message, int timeoutMs = 3000);

signals:
	// One message number from 100 to 103.
	void messageReceived(int message);

private:
	void acceptConnections();
	void readFrom(QLocalSocket* socket);
	// False when the line is no message: the connection is then dropped.
	bool takeLine(const QByteArray& line);

	QLocalServer* m_server = nullptr; // child
	uint64_t m_id = 0;
	// What each open connection sent since its last line feed.
	QHash<QLocalSocket*, QByteArray> m_pending;
};

#endif
