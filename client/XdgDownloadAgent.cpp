#include "XdgDownloadAgent.h"

#include "platform/DesktopEntry.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const std::string SchemeMimeType = "x-scheme-handler/ed2k";
// xdg-mime is a script that reads a few files; one that hangs is given up.
constexpr int XdgMimeTimeoutMs = 5000;
constexpr int MaxXdgMimeOutput = 4096;

// An owned pipe end; closed on every way out.
class Fd {
public:
	explicit Fd(int fd = -1) : fd_(fd) {}
	~Fd() { reset(); }
	Fd(const Fd&) = delete;
	Fd& operator=(const Fd&) = delete;
	int get() const { return fd_; }
	void reset(int fd = -1)
	{
		if (fd_ >= 0) {
			::close(fd_);
		}
		fd_ = fd;
	}

private:
	int fd_;
};

std::vector<char*> argvOf(std::vector<std::string>& arguments)
{
	std::vector<char*> argv;
	argv.reserve(arguments.size() + 1);
	for (std::string& argument : arguments) {
		argv.push_back(&argument[0]);
	}
	argv.push_back(nullptr);
	return argv;
}

// Spawn settings for a child of ours: default signal handling, no blocked
// signals, stdin from /dev/null, none of our other descriptors, and stdout
// onto outFd when it is given.
class SpawnSetup {
public:
	explicit SpawnSetup(int outFd, bool newSession)
	{
		posix_spawn_file_actions_init(&actions);
		posix_spawnattr_init(&attributes);
		posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
		if (outFd >= 0) {
			posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
			posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
		}
		posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

		sigset_t all;
		sigfillset(&all);
		sigset_t none;
		sigemptyset(&none);
		posix_spawnattr_setsigdefault(&attributes, &all);
		posix_spawnattr_setsigmask(&attributes, &none);
		short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
		if (newSession) {
			flags |= POSIX_SPAWN_SETSID;
		}
		posix_spawnattr_setflags(&attributes, flags);
	}
	~SpawnSetup()
	{
		posix_spawn_file_actions_destroy(&actions);
		posix_spawnattr_destroy(&attributes);
	}
	SpawnSetup(const SpawnSetup&) = delete;
	SpawnSetup& operator=(const SpawnSetup&) = delete;

	// The child's pid, or -1 when it could not be started. The program is
	// looked up in PATH unless it holds a slash.
	pid_t spawn(std::vector<std::string> arguments)
	{
		std::vector<char*> argv = argvOf(arguments);
		pid_t pid = -1;
		if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) {
			return -1;
		}
		return pid;
	}

private:
	posix_spawn_file_actions_t actions;
	posix_spawnattr_t attributes;
};

int64_t monotonicMs()
{
	timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

enum class QueryOutcome { Answered, NotRunnable };

// Runs "xdg-mime query default x-scheme-handler/ed2k" and takes the first
// line of its answer. NotRunnable when xdg-mime is not installed.
QueryOutcome queryXdgMime(QString* desktopId)
{
	int fds[2];
	if (pipe2(fds, O_CLOEXEC) != 0) {
		return QueryOutcome::NotRunnable;
	}
	Fd readEnd(fds[0]);
	Fd writeEnd(fds[1]);
	const pid_t pid = SpawnSetup(writeEnd.get(), false).spawn({"xdg-mime", "query", "default", SchemeMimeType});
	writeEnd.reset();
	if (pid < 0) {
		return QueryOutcome::NotRunnable;
	}

	QByteArray output;
	const int64_t deadline = monotonicMs() + XdgMimeTimeoutMs;
	bool timedOut = false;
	for (;;) {
		const int64_t left = deadline - monotonicMs();
		if (left <= 0) {
			timedOut = true;
			break;
		}
		pollfd readable{readEnd.get(), POLLIN, 0};
		const int ready = poll(&readable, 1, int(left));
		if (ready < 0 && errno == EINTR) {
			continue;
		}
		if (ready <= 0) {
			timedOut = ready == 0;
			break;
		}
		char buffer[512];
		const ssize_t got = read(readEnd.get(), buffer, sizeof buffer);
		if (got < 0 && errno == EINTR) {
			continue;
		}
		if (got <= 0) {
			break;
		}
		if (output.size() < MaxXdgMimeOutput) {
			output.append(buffer, int(got));
		}
	}
	if (timedOut) {
		kill(pid, SIGKILL);
	}
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	// The shell's "command not found".
	if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
		return QueryOutcome::NotRunnable;
	}
	desktopId->clear();
	if (!timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
		*desktopId = QString::fromUtf8(output.left(output.indexOf('\n'))).trimmed();
	}
	return QueryOutcome::Answered;
}

QStringList searchPath(const char* variable, const QString& fallback)
{
	QString value = QString::fromLocal8Bit(qgetenv(variable));
	if (value.isEmpty()) {
		value = fallback;
	}
	QStringList folders;
	for (const QString& folder : value.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
		// Relative entries are invalid and are ignored.
		if (folder.startsWith(QLatin1Char('/'))) {
			folders.append(folder);
		}
	}
	return folders;
}

QStringList dataFolders()
{
	QStringList folders;
	const QString home = QString::fromStdString(platform::DataHome());
	if (!home.isEmpty()) {
		folders.append(home);
	}
	folders += searchPath("XDG_DATA_DIRS", QStringLiteral("/usr/local/share/:/usr/share/"));
	return folders;
}

QStringList configFolders()
{
	QStringList folders;
	const QString home = QString::fromStdString(platform::ConfigHome());
	if (!home.isEmpty()) {
		folders.append(home);
	}
	folders += searchPath("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
	return folders;
}

std::string valueOf(const std::map<std::string, std::string>& group, const std::string& key)
{
	const auto found = group.find(key);
	return found == group.end() ? std::string() : found->second;
}

bool isValidDesktopId(const QString& id)
{
	return id.endsWith(QLatin1String(".desktop")) && id.size() > 8 &&
	       !id.startsWith(QLatin1Char('.')) && !id.contains(QLatin1Char('/')) &&
	       !id.contains(QChar(0));
}

// A desktop file id maps to a path below applications/ with each '-' that
// stands for a folder separator; a plain file name is tried first.
QString resolveId(const QString& folder, const QString& rest)
{
	const QString direct = folder + QLatin1Char('/') + rest;
	if (QFileInfo(direct).isFile()) {
		return direct;
	}
	for (int dash = rest.indexOf(QLatin1Char('-')); dash > 0;
	     dash = rest.indexOf(QLatin1Char('-'), dash + 1)) {
		const QString sub = folder + QLatin1Char('/') + rest.left(dash);
		if (QFileInfo(sub).isDir()) {
			const QString found = resolveId(sub, rest.mid(dash + 1));
			if (!found.isEmpty()) {
				return found;
			}
		}
	}
	return QString();
}

// The default handler by the mimeapps.list files, for systems without
// xdg-mime: the first installed entry of "Default Applications", then of
// "Added Associations", in the folders' order of precedence.
QString defaultFromMimeAppsLists()
{
	QStringList lists;
	const QStringList desktops = QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP"))
	                                 .toLower()
	                                 .split(QLatin1Char(':'), Qt::SkipEmptyParts);
	auto addFolder = [&](const QString& folder) {
		for (const QString& desktop : desktops) {
			lists.append(folder + QLatin1Char('/') + desktop + QLatin1String("-mimeapps.list"));
		}
		lists.append(folder + QLatin1String("/mimeapps.list"));
	};
	for (const QString& folder : configFolders()) {
		addFolder(folder);
	}
	for (const QString& folder : dataFolders()) {
		addFolder(folder + QLatin1String("/applications"));
	}
	for (const char* group : {"Default Applications", "Added Associations"}) {
		for (const QString& list : lists) {
			const QString value = QString::fromStdString(
				valueOf(platform::ReadDesktopFileGroup(QFile::encodeName(list).toStdString(), group), SchemeMimeType));
			for (const QString& id : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
				const QString trimmed = id.trimmed();
				if (isValidDesktopId(trimmed) &&
				    !XdgDownloadAgent::findDesktopFile(trimmed).isEmpty()) {
					return trimmed;
				}
			}
		}
	}
	return QString();
}

// Links go to the handler as its own argument; one that is not an ed2k link
// (say "--option") could be taken for something else.
bool isEd2kLink(const QString& link)
{
	return link.startsWith(QLatin1String("ed2k://"), Qt::CaseInsensitive) &&
	       !link.contains(QChar(0));
}

} // namespace

XdgDownloadAgent::XdgDownloadAgent(QString desktopFilePath, std::vector<std::string> execArguments,
	platform::ExecFields fields)
	: desktopFilePath(std::move(desktopFilePath))
	, execArguments(std::move(execArguments))
	, fields(std::move(fields))
{
}

std::unique_ptr<XdgDownloadAgent> XdgDownloadAgent::create()
{
	const QString id = registeredHandlerId();
	if (id.isEmpty()) {
		return nullptr;
	}
	const QString path = findDesktopFile(id);
	if (path.isEmpty()) {
		return nullptr;
	}
	return fromDesktopFile(path);
}

std::unique_ptr<XdgDownloadAgent> XdgDownloadAgent::fromDesktopFile(const QString& path)
{
	const std::string file = QFile::encodeName(path).toStdString();
	const std::map<std::string, std::string> entry = platform::ReadDesktopFileGroup(file, "Desktop Entry");
	if (valueOf(entry, "Type") != "Application" || valueOf(entry, "Hidden") == "true") {
		return nullptr;
	}
	std::vector<std::string> arguments;
	// The program itself is never a field code: a link must not become the
	// program to run.
	if (!platform::SplitExec(platform::UnescapeStringValue(valueOf(entry, "Exec")), arguments) || arguments.empty()
		|| arguments.front().empty() || arguments.front().find('%') != std::string::npos) {
		return nullptr;
	}
	platform::ExecFields fields;
	fields.name = platform::UnescapeStringValue(valueOf(entry, "Name"));
	fields.icon = platform::UnescapeStringValue(valueOf(entry, "Icon"));
	fields.desktopFile = file;
	return std::unique_ptr<XdgDownloadAgent>(new XdgDownloadAgent(path, std::move(arguments), std::move(fields)));
}

bool XdgDownloadAgent::addTask(const QString& link)
{
	if (!isEd2kLink(link)) {
		return false;
	}
	platform::ExecFields task = fields;
	task.link = link.toStdString();
	std::vector<std::string> argv = platform::ExpandExec(execArguments, task);
	if (argv.front().empty()) {
		return false;
	}
	const pid_t pid = SpawnSetup(-1, true).spawn(std::move(argv));
	if (pid < 0) {
		return false;
	}
	// The handler runs on by itself; only its exit status is collected.
	std::thread([pid] {
		int status = 0;
		while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
		}
	}).detach();
	return true;
}

bool XdgDownloadAgent::commitTasks()
{
	// Every link was handed over as it came.
	return true;
}

QString XdgDownloadAgent::registeredHandlerId()
{
	QString id;
	if (queryXdgMime(&id) == QueryOutcome::NotRunnable) {
		id = defaultFromMimeAppsLists();
	}
	return isValidDesktopId(id) ? id : QString();
}

QString XdgDownloadAgent::findDesktopFile(const QString& desktopId)
{
	if (!isValidDesktopId(desktopId)) {
		return QString();
	}
	for (const QString& folder : dataFolders()) {
		const QString found = resolveId(folder + QLatin1String("/applications"), desktopId);
		if (!found.isEmpty()) {
			return found;
		}
	}
	return QString();
}
