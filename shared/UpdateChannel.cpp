/*
 * Carries small numeric messages between processes of one user over a local socket, named by a
 * nonzero id in a private folder. The listening side checks the user of each peer, gathers its
 * bytes in m_pending and emits a signal for a line that holds a known number. The sending side
 * connects, writes one line and disconnects. Both derive the path in the same way, so they must
 * agree on the id and on the runtime folder.
 */
#include "shared/UpdateChannel.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "103\n" and a little slack; a longer line is no message of ours.
constexpr int MaxLineLength = 8;

// "/run/user/1000//" gives "/run/user/1000/quillmoor-update"; a bare "/" becomes empty so that the
// path does not start with two slashes. The fallback in /tmp carries the user id to keep users
// apart.
QString baseFolder()
{
	const char* runtime = getenv("XDG_RUNTIME_DIR");
	if (runtime != nullptr && runtime[0] == '/') {
		QString folder = QFile::decodeName(runtime);
		while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) {
			folder.chop(1);
		}
		return (folder == QLatin1String("/") ? QString() : folder) + QStringLiteral("/quillmoor-update");
	}
	return QStringLiteral("/tmp/quillmoor-update-%1").arg(getuid());
}

// A folder of our own that nobody else may enter: not a link, owned by us,
// no rights for group or others.
bool isPrivateFolder(const QByteArray& path)
{
	struct stat st {};
	return lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()
		&& (st.st_mode & 077) == 0;
}

} // namespace

UpdateChannel::UpdateChannel(QObject* parent)
	: QObject(parent)
{}

UpdateChannel::~UpdateChannel()
{
	if (m_server != nullptr) {
		m_server->close(); // also removes the socket file
	}
}

QString UpdateChannel::channelFolder()
{
	const QString folder = baseFolder();
	const QByteArray path = QFile::encodeName(folder);
	// mkdir never follows a planted link; an existing entry is judged below.
	if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
		return QString();
	}
	return isPrivateFolder(path) ? folder : QString();
}

QString UpdateChannel::socketPath(uint64_t id)
{
	const QString folder = channelFolder();
	return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QString::number(id);
}

bool UpdateChannel::isSameUserPeer(int socketDescriptor)
{
	struct ucred credentials {};
	socklen_t size = sizeof credentials;
	// The kernel supplies these credentials, so the check does not rest on anything the peer
	// sends.
	return getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof credentials
		&& credentials.uid == geteuid();
}

bool UpdateChannel::listen(uint64_t id)
{
	if (m_server != nullptr) {
		m_server->close();
		delete m_server;
		m_server = nullptr;
	}
	// The old server is gone and the id cleared before anything can fail, so a false return leaves
	// the object not listening.
	m_id = 0;
	const QString path = id == 0 ? QString() : socketPath(id);
	if (path.isEmpty()) {
		return false;
	}
	auto* server = new QLocalServer(this);
	// The option affects how listen creates the socket, so it has to be set before that call.
	server->setSocketOptions(QLocalServer::UserAccessOption);
	// A socket of an ended run of ours may lie there; the folder is ours alone.
	QLocalServer::removeServer(path);
	if (!server->listen(path)) {
		delete server;
		return false;
	}
	connect(server, &QLocalServer::newConnection, this, &UpdateChannel::acceptConnections);
	m_server = server;
	m_id = id;
	return true;
}

bool UpdateChannel::isListening() const
{
	return m_server != nullptr && m_server->isListening();
}

void UpdateChannel::acceptConnections()
{
	while (QLocalSocket* socket = m_server->nextPendingConnection()) {
		if (!isSameUserPeer(int(socket->socketDescriptor()))) {
			qDebug("update channel: a connection of another user refused");
			socket->abort();
			socket->deleteLater();
			continue;
		}
		// An entry in m_pending marks a peer that is still heard; without one, readFrom returns at
		// once.
		m_pending.insert(socket, QByteArray());
		connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
		connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
			// Bytes that arrived together with the close are read before the rest is judged.
			readFrom(socket);
			// The last message may end with the connection instead of a line feed.
			const QByteArray rest = m_pending.take(socket);
			if (!rest.isEmpty() && !takeLine(rest)) {
				qDebug("update channel: last line dropped: no known message number");
			}
			socket->deleteLater();
		});
		// Data may have come in before readyRead was connected, and no signal would announce it.
		readFrom(socket);
	}
}

void UpdateChannel::readFrom(QLocalSocket* socket)
{
	auto pending = m_pending.find(socket);
	if (pending == m_pending.end()) {
		return;
	}
	while (socket->bytesAvailable() > 0) {
		char byte = 0;
		if (!socket->getChar(&byte)) {
			break;
		}
		if (byte != '\n') {
			pending->append(byte);
			// Eight bytes may wait for their line feed; a ninth drops the peer, which bounds the
			// memory a connection can use.
			if (pending->size() <= MaxLineLength) {
				continue;
			}
		} else if (takeLine(*pending)) {
			pending->clear();
			continue;
		}
		// Not our protocol: that peer is heard no more.
		qDebug("update channel: connection dropped: a line that is no known message number");
		// The entry goes before abort, which can emit disconnected at once. That handler then
		// finds no entry and does not judge the rejected bytes again.
		m_pending.erase(pending);
		socket->abort();
		socket->deleteLater();
		return;
	}
}

// Emits the message itself, so true means it was delivered. One carriage return at the end is
// allowed: "103\r" is read as 103. The three-digit limit keeps toInt from overflowing, and an
// empty line is refused like any other unknown text.
bool UpdateChannel::takeLine(const QByteArray& line)
{
	QByteArray text = line;
	if (text.endsWith('\r')) {
		text.chop(1);
	}
	if (text.isEmpty() || text.size() > 3) {
		return false;
	}
	for (char c : text) {
		if (c < '0' || c > '9') {
			return false;
		}
	}
	const int message = text.toInt();
	if (message < UpdateFound || message > UpdateFailed) {
		return false;
	}
	emit messageReceived(message);
	return true;
}

// The time-out applies to each wait separately: with 500 ms, connecting, writing and disconnecting
// can take about 1500 ms together. True means that the bytes were handed over, not that the
// receiver accepted the number.
bool UpdateChannel::send(uint64_t id, int message, int timeoutMs)
{
	const QString path = id == 0 ? QString() : socketPath(id);
	if (path.isEmpty()) {
		return false;
	}
	QLocalSocket socket;
	socket.connectToServer(path);
	if (!socket.waitForConnected(timeoutMs)) {
		return false;
	}
	socket.write(QByteArray::number(message) + '\n');
	// waitForBytesWritten can also return false because nothing is left to write, so an empty
	// buffer counts as success.
	const bool written = socket.waitForBytesWritten(timeoutMs) || socket.bytesToWrite() == 0;
	socket.disconnectFromServer();
	// The disconnect may already be complete; waiting makes sense only while it is still under
	// way.
	if (socket.state() != QLocalSocket::UnconnectedState) {
		socket.waitForDisconnected(timeoutMs);
	}
	return written;
}
