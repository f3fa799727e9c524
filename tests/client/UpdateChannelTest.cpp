// The update program's channel to the main window: a real local socket in a
// private folder of a temporary runtime folder, real clients.

#include "shared/UpdateChannel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Drives UpdateChannel over real unix sockets. The fixture points XDG_RUNTIME_DIR at a fresh
// temporary folder for each test, which decides where the channel puts its socket, and restores
// the variable afterwards. Clients come from the static send(), from sendRaw() with arbitrary
// bytes, and from childCanConnect(), a forked process under a chosen user id. What a client sent
// is passed on only while the event loop turns, which settleUntil() sees to. Cases with a foreign
// user need root and are left out otherwise.
constexpr uid_t OtherUid = 65534; // nobody

// Runs the event loop, deferred deletions included, until `done` (10 s at most).
bool settleUntil(const std::function<bool()>& done)
{
	QElapsedTimer timer;
	timer.start();
	while (!done() && timer.elapsed() < 10000) {
		QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
		// processEvents() leaves deferred deletions alone when no loop is running. Without this
		// line a socket given to deleteLater() would stay a child of the channel and sendRaw()
		// would wait in vain.
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		QThread::msleep(1);
	}
	return done();
}

mode_t modeOf(const QString& path)
{
	// lstat() looks at the path itself, so a symbolic link is reported as a link and not as its
	// target. The result is 0 when the path cannot be read.
	struct stat st {};
	return lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// Connects to the unix socket at `path` as `uid` from a child process; true
// when the connection was made.
bool childCanConnect(const QString& path, uid_t uid)
{
	const QByteArray name = QFile::encodeName(path);
	const pid_t child = fork();
	if (child == 0) {
		// The group has to change first, since setgid() is refused once setuid() has given up
		// root.
		if (setgid(uid) != 0 || setuid(uid) != 0) {
			_exit(2);
		}
		const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
		sockaddr_un address {};
		address.sun_family = AF_UNIX;
		// The address starts zeroed and one byte is left out of the copy, so the path stays
		// terminated even when it is cut.
		strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
		// _exit() skips the exit handlers and static destructors copied from the test program. The
		// codes are 0 for connected, 1 for refused and 2 for a user that could not be taken on;
		// the parent reads the last two alike as false.
		_exit(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : 1);
	}
	int status = 0;
	waitpid(child, &status, 0);
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class UpdateChannelTest : public ::testing::Test {
protected:
	UpdateChannelTest()
	{
		// Kept apart from the value, because qgetenv() gives an empty array both for an unset and
		// for an empty variable.
		hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
		savedRuntime = qgetenv("XDG_RUNTIME_DIR");
		qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
	}
	~UpdateChannelTest() override
	{
		if (hadRuntime) {
			qputenv("XDG_RUNTIME_DIR", savedRuntime);
		} else {
			qunsetenv("XDG_RUNTIME_DIR");
		}
	}

	QString folder() const { return runtime.path() + "/quillmoor-update"; }

	// Writes `bytes` on a fresh connection, closes it, and waits until the
	// channel has dealt with that connection to its end.
	void sendRaw(UpdateChannel& channel, const QByteArray& bytes)
	{
		auto* server = channel.findChild<QLocalServer*>();
		ASSERT_NE(server, nullptr);
		// The channel has no child socket before it accepts and none after it is done. Only the
		// count of accepted connections tells these two states apart in the wait below.
		QSignalSpy accepted(server, &QLocalServer::newConnection);
		QLocalSocket client;
		client.connectToServer(UpdateChannel::socketPath(channel.id()));
		ASSERT_TRUE(client.waitForConnected(5000));
		client.write(bytes);
		// The channel may hang up before it has taken everything.
		client.waitForBytesWritten(5000);
		client.disconnectFromServer();
		ASSERT_TRUE(settleUntil([&] {
			return accepted.count() == 1 && channel.findChildren<QLocalSocket*>().isEmpty();
		}));
	}

	QTemporaryDir runtime;
	bool hadRuntime = false;
	QByteArray savedRuntime;
};

} // namespace

TEST_F(UpdateChannelTest, ListensInAPrivateFolderOfTheRuntimeFolder)
{
	UpdateChannel channel;
	ASSERT_TRUE(channel.listen(4242));
	EXPECT_TRUE(channel.isListening());
	EXPECT_EQ(channel.id(), 4242u);
	EXPECT_EQ(UpdateChannel::socketPath(4242), folder() + "/4242");
	EXPECT_EQ(modeOf(folder()) & 0777, 0700u);
	EXPECT_TRUE(S_ISSOCK(modeOf(folder() + "/4242")));
	// modeOf() gives 0 for a missing path, which would pass this mask; the socket check one line
	// up rules that out.
	EXPECT_EQ(modeOf(folder() + "/4242") & 077, 0u);
	// Asking for 0 is refused and also ends the id of the earlier, successful call.
	EXPECT_FALSE(channel.listen(0));
	EXPECT_EQ(channel.id(), 0u);
}

TEST_F(UpdateChannelTest, TakesThePlaceOfASocketLeftByAnEndedRun)
{
	ASSERT_TRUE(QDir().mkpath(folder()));
	// The mode from mkpath() depends on the umask, and a folder open to others would be refused
	// for that reason.
	ASSERT_EQ(chmod(QFile::encodeName(folder()).constData(), 0700), 0);
	// A plain file is enough here: binding a unix socket fails as long as anything exists at its
	// path, so listen() has to clear it away.
	QFile stale(folder() + "/77");
	ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
	stale.close();
	UpdateChannel channel;
	EXPECT_TRUE(channel.listen(77));
	EXPECT_TRUE(UpdateChannel::send(77, UpdateChannel::UpdateNone));
}

TEST_F(UpdateChannelTest, FallsBackToAFolderOfTheUserInTmp)
{
	// The cast gives both entries the type const char*; a bare nullptr next to a string would
	// leave the list without a common type.
	for (const char* value : {static_cast<const char*>(nullptr), "relative/run"}) {
		SCOPED_TRACE(value ? value : "unset");
		if (value) {
			qputenv("XDG_RUNTIME_DIR", value);
		} else {
			qunsetenv("XDG_RUNTIME_DIR");
		}
		const QString expected = QStringLiteral("/tmp/quillmoor-update-%1").arg(getuid());
		EXPECT_EQ(UpdateChannel::channelFolder(), expected);
		EXPECT_EQ(UpdateChannel::socketPath(9), expected + "/9");
	}
}

TEST_F(UpdateChannelTest, RefusesAFolderOthersCouldReach)
{
	struct Case {
		const char* name;
		std::function<void(const QString& path)> make;
		// Giving a folder to another user takes root, so this row is passed over without it while
		// the rest still run.
		bool needsRoot;
	};
	const std::vector<Case> cases{
		{"open to others",
			[](const QString& path) {
				QDir().mkpath(path);
				chmod(QFile::encodeName(path).constData(), 0755);
			},
			false},
		{"a link to a private folder",
			[this](const QString& path) {
				const QString target = runtime.path() + "/elsewhere";
				QDir().mkpath(target);
				// The target is private by itself, so only noticing the link can lead to the
				// refusal.
				chmod(QFile::encodeName(target).constData(), 0700);
				QFile::link(target, path);
			},
			false},
		{"a file",
			[](const QString& path) {
				QFile file(path);
				file.open(QIODevice::WriteOnly);
			},
			false},
		{"another user's",
			[](const QString& path) {
				QDir().mkpath(path);
				chmod(QFile::encodeName(path).constData(), 0700);
				if (chown(QFile::encodeName(path).constData(), OtherUid, OtherUid) != 0) {
					ADD_FAILURE() << "chown: " << strerror(errno);
				}
			},
			true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		if (c.needsRoot && geteuid() != 0) {
			continue;
		}
		QTemporaryDir own;
		qputenv("XDG_RUNTIME_DIR", own.path().toUtf8());
		c.make(own.path() + "/quillmoor-update");
		EXPECT_TRUE(UpdateChannel::channelFolder().isEmpty());
		UpdateChannel channel;
		EXPECT_FALSE(channel.listen(5));
		EXPECT_FALSE(UpdateChannel::send(5, UpdateChannel::UpdateInstall));
	}
}

TEST_F(UpdateChannelTest, PassesOnTheFourMessagesAndDropsEverythingElse)
{
	struct Case {
		// Holds a length, so that a zero byte can be part of the input. The row "10\0001\n" is 1,
		// 0, the octal escape \000, 1 and the line end, five bytes; read as a C string it would
		// stop after "10".
		QByteArray bytes;
		std::vector<int> expected;
	};
	const std::vector<Case> cases{
		{"100\n", {100}},
		{"101", {101}}, // ended by the close
		{"102\r\n", {102}},
		{"100\n103\n", {100, 103}},
		{"", {}},
		{"\n", {}},
		{"99\n", {}},
		{"104\n", {}},
		{"1125\n", {}},
		{"-101\n", {}},
		{" 101\n", {}},
		{"abc\n", {}},
		{"0101\n", {}},
		{QByteArray("10\0001\n", 5), {}},
		{"100\nxyz\n101\n", {100}}, // nothing more from a peer once it spoke nonsense
		{QByteArray(100000, '1'), {}},
	};
	// One channel serves all the rows, so a peer that was cut off must not spoil the connection
	// after it.
	UpdateChannel channel;
	ASSERT_TRUE(channel.listen(31));
	for (const Case& c : cases) {
		SCOPED_TRACE(c.bytes.left(40).toStdString());
		QSignalSpy received(&channel, &UpdateChannel::messageReceived);
		sendRaw(channel, c.bytes);
		std::vector<int> got;
		for (const QList<QVariant>& arguments : received) {
			got.push_back(arguments.at(0).toInt());
		}
		EXPECT_EQ(got, c.expected);
	}
}

TEST_F(UpdateChannelTest, SendDeliversOneMessage)
{
	UpdateChannel channel;
	ASSERT_TRUE(channel.listen(12));
	QSignalSpy received(&channel, &UpdateChannel::messageReceived);
	ASSERT_TRUE(UpdateChannel::send(12, UpdateChannel::UpdateFound));
	ASSERT_TRUE(settleUntil([&] { return received.count() == 1; }));
	EXPECT_EQ(received.at(0).at(0).toInt(), 100);
	// Nobody listens as 13.
	EXPECT_FALSE(UpdateChannel::send(13, UpdateChannel::UpdateFound, 500));
}

TEST_F(UpdateChannelTest, PeerCredentialsTellTheSameUserFromAnother)
{
	int pair[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
	// Both ends of a socket pair belong to this process, so the peer's user is its own.
	EXPECT_TRUE(UpdateChannel::isSameUserPeer(pair[0]));
	close(pair[0]);
	close(pair[1]);
	EXPECT_FALSE(UpdateChannel::isSameUserPeer(-1));

	if (geteuid() != 0) {
		GTEST_SKIP() << "a client of another user needs root to be made";
	}
	// A listener that everybody may reach, so that only the check can refuse.
	QTemporaryDir open;
	// QTemporaryDir makes its folder for the owner alone; the other user must be able to pass
	// through it to reach the socket.
	ASSERT_EQ(chmod(QFile::encodeName(open.path()).constData(), 0755), 0);
	const QString path = open.path() + "/peer";
	QLocalServer server;
	server.setSocketOptions(QLocalServer::WorldAccessOption);
	ASSERT_TRUE(server.listen(path));
	struct Case {
		uid_t uid;
		bool same;
	};
	for (const Case& c : {Case{0, true}, Case{OtherUid, false}}) {
		SCOPED_TRACE(c.uid);
		// The child has ended by now. Its connection waits in the listener's queue, and the
		// credentials belong to the moment of connect().
		ASSERT_TRUE(childCanConnect(path, c.uid));
		ASSERT_TRUE(server.waitForNewConnection(5000));
		QLocalSocket* peer = server.nextPendingConnection();
		ASSERT_NE(peer, nullptr);
		EXPECT_EQ(UpdateChannel::isSameUserPeer(int(peer->socketDescriptor())), c.same);
		delete peer;
	}
}

TEST_F(UpdateChannelTest, AnotherUserCannotReachTheChannel)
{
	if (geteuid() != 0) {
		GTEST_SKIP() << "a client of another user needs root to be made";
	}
	UpdateChannel channel;
	ASSERT_TRUE(channel.listen(55));
	// Reaching the channel as the own user first shows that the refusal below comes from the user
	// and not from a wrong path.
	EXPECT_TRUE(childCanConnect(UpdateChannel::socketPath(55), geteuid()));
	EXPECT_FALSE(childCanConnect(UpdateChannel::socketPath(55), OtherUid));
}
