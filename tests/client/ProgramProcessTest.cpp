// The real program as separate processes: one copy per user, and no stale
// lock after a copy was killed. Runs the built Quillmoor from a temporary
// install folder on its own Xvfb display and answers the second copy's box
// with xdotool, as a user would press Return.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>

namespace {

const char kBoxCaption[] = "提示";

// Polls until done() holds or the deadline passes; the result says which.
bool waitFor(const std::function<bool()>& done, int seconds)
{
	QElapsedTimer clock;
	clock.start();
	while (!done()) {
		if (clock.elapsed() > seconds * 1000) {
			return false;
		}
		QThread::msleep(50);
	}
	return true;
}

// Whether the process still runs; looks at its exit first, which a process
// without an event loop only notices when asked.
bool running(QProcess* process)
{
	process->waitForFinished(0);
	return process->state() != QProcess::NotRunning;
}

// Kills what it started when the test ends, passed or not.
struct Processes {
	std::vector<std::unique_ptr<QProcess>> list;
	QProcess* add()
	{
		list.push_back(std::make_unique<QProcess>());
		return list.back().get();
	}
	~Processes()
	{
		for (auto& process : list) {
			if (process->state() != QProcess::NotRunning) {
				process->kill();
				process->waitForFinished(5000);
			}
		}
	}
};

class ProgramProcessTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		const QString built = QStringLiteral(QUILL_BINARY_DIR "/bin/Quillmoor");
		if (!QFileInfo(built).isExecutable()) {
			GTEST_SKIP() << "the program is not built: " << built.toStdString();
		}
		m_xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
		m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
		if (m_xvfb.isEmpty() || m_xdotool.isEmpty()) {
			GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps)";
		}
		ASSERT_TRUE(m_root.isValid());
		for (const char* folder : {"install", "home", "config", "data", "state", "cache", "runtime"}) {
			ASSERT_TRUE(QDir(m_root.path()).mkdir(QString::fromLatin1(folder)));
		}
		ASSERT_EQ(chmod(QFile::encodeName(path("runtime")).constData(), 0700), 0);
		m_program = path("install/Quillmoor");
		ASSERT_TRUE(QFile::copy(built, m_program));
		// Every service the program would reach points at the discard port
		// of loopback.
		QFile service(path("install/service.ini"));
		ASSERT_TRUE(service.open(QIODevice::WriteOnly));
		service.write("[Service]\n"
					  "EndpointUrl=http://127.0.0.1:9/virelle.asmx\n"
					  "NatServer1=127.0.0.1:9\nNatServer2=127.0.0.1:9\n"
					  "UpdateUrl=http://127.0.0.1:9/update.xml\n"
					  "CloudPlayUrl=http://127.0.0.1:9\nFreeChannelUrl=http://127.0.0.1:9\n"
					  "FreeChannelApiUrl=http://127.0.0.1:9\nPortalUrl=http://127.0.0.1:9/portal\n"
					  "HelpUrl=http://127.0.0.1:9/help\nHomeUrl=http://127.0.0.1:9/\n");
		service.close();
		// A sanitizer build reports what the system's libraries keep until
		// exit as leaks; those are not the program's.
		QFile suppressions(path("lsan.supp"));
		ASSERT_TRUE(suppressions.open(QIODevice::WriteOnly));
		suppressions.write("leak:libdbus-1\nleak:libQt5Core\nleak:libQt5Gui\nleak:libQt5Widgets\n"
						   "leak:libQt5XcbQpa\nleak:libQt5DBus\nleak:libfontconfig\nleak:libxcb\n");
		suppressions.close();
		startDisplay();
	}

	QString path(const QString& below) const { return m_root.path() + QLatin1Char('/') + below; }

	void startDisplay()
	{
		QProcess* xvfb = m_processes.add();
		// Nobody reads its warnings: a full pipe would stall the server.
		xvfb->setStandardErrorFile(QProcess::nullDevice());
		xvfb->start(m_xvfb,
			{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
				QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24")});
		ASSERT_TRUE(xvfb->waitForStarted(10000));
		QByteArray number;
		ASSERT_TRUE(waitFor(
			[&] {
				xvfb->waitForReadyRead(100);
				number += xvfb->readAllStandardOutput();
				return number.contains('\n') || !running(xvfb);
			},
			20));
		ASSERT_TRUE(number.trimmed().toInt() > 0 || number.trimmed() == "0") << number.constData();
		m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
	}

	QProcessEnvironment environment() const
	{
		QProcessEnvironment env;
		env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
		env.insert(QStringLiteral("HOME"), path("home"));
		env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
		env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
		env.insert(QStringLiteral("XDG_STATE_HOME"), path("state"));
		env.insert(QStringLiteral("XDG_CACHE_HOME"), path("cache"));
		env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
		// xdotool matches the Chinese caption only in a UTF-8 locale.
		env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
		env.insert(QStringLiteral("DISPLAY"), m_display);
		env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
		env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + path("lsan.supp"));
		return env;
	}

	QProcess* startProgram()
	{
		QProcess* program = m_processes.add();
		program->setProcessEnvironment(environment());
		program->setWorkingDirectory(path("install"));
		program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
		program->setStandardOutputFile(QProcess::nullDevice());
		program->start(m_program, QStringList());
		return program;
	}

	// The process that holds the instance lock, from the kernel's table.
	qint64 lockHolder() const
	{
		struct stat st {};
		if (stat(QFile::encodeName(path("runtime/Quillmoor.lock")).constData(), &st) != 0) {
			return 0;
		}
		QFile locks(QStringLiteral("/proc/locks"));
		if (!locks.open(QIODevice::ReadOnly)) {
			return 0;
		}
		const QByteArray inode = ":" + QByteArray::number(qulonglong(st.st_ino));
		for (const QByteArray& line : locks.readAll().split('\n')) {
			const QList<QByteArray> fields = line.simplified().split(' ');
			// "1: FLOCK ADVISORY WRITE <pid> <maj:min:inode> 0 EOF"; "->" marks a waiter.
			if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[5].endsWith(inode)) {
				return fields[4].toLongLong();
			}
		}
		return 0;
	}

	QString xdotool(const QStringList& arguments) const
	{
		QProcess tool;
		tool.setProcessEnvironment(environment());
		tool.start(m_xdotool, arguments);
		if (!tool.waitForFinished(10000)) {
			tool.kill();
			tool.waitForFinished(5000);
			return QString();
		}
		return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
	}

	QString findBox() const
	{
		return xdotool({QStringLiteral("search"), QStringLiteral("--name"),
						   QStringLiteral("^%1$").arg(QString::fromUtf8(kBoxCaption))})
			.section(QLatin1Char('\n'), 0, 0);
	}

	Processes m_processes;
	QTemporaryDir m_root;
	QString m_xvfb, m_xdotool, m_program, m_display;
};

TEST_F(ProgramProcessTest, SecondCopyShowsTheBoxAndEndsWithZero)
{
	QProcess* first = startProgram();
	ASSERT_TRUE(first->waitForStarted(10000));
	ASSERT_TRUE(waitFor([&] { return lockHolder() == first->processId() || !running(first); }, 60)) << "the first copy did not start";

	QProcess* second = startProgram();
	ASSERT_TRUE(second->waitForStarted(10000));
	QString box;
	ASSERT_TRUE(waitFor(
		[&] {
			box = findBox();
			return !box.isEmpty() || !running(second);
		},
		60));
	ASSERT_FALSE(box.isEmpty()) << "the second copy ended without its box";
	EXPECT_TRUE(running(second)) << "the box waits for the user";

	xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), box});
	xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
	ASSERT_TRUE(second->waitForFinished(30000)) << "Return did not close the box";
	EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
	EXPECT_EQ(second->exitCode(), 0);

	EXPECT_TRUE(running(first)) << "the running copy is left alone";
	EXPECT_EQ(lockHolder(), first->processId());
}

TEST_F(ProgramProcessTest, KilledCopyDoesNotBlockTheNextStart)
{
	QProcess* first = startProgram();
	ASSERT_TRUE(first->waitForStarted(10000));
	ASSERT_TRUE(waitFor([&] { return lockHolder() == first->processId() || !running(first); }, 60)) << "the first copy did not start";

	first->kill(); // SIGKILL, as kill -9
	ASSERT_TRUE(first->waitForFinished(10000));
	EXPECT_EQ(first->exitStatus(), QProcess::CrashExit);

	QProcess* next = startProgram();
	ASSERT_TRUE(next->waitForStarted(10000));
	EXPECT_TRUE(waitFor([&] { return lockHolder() == next->processId() || !running(next); }, 60)) << "the next copy did not take the lock";
	EXPECT_TRUE(running(next));
	EXPECT_TRUE(findBox().isEmpty()) << "the next copy took itself for a second one";
}

} // namespace
