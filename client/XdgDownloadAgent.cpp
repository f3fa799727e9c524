#include "XdgDownloadAgent.h"

#include "platform/DesktopEntry.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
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

const QString SchemeMimeType = QStringLiteral("x-scheme-handler/ed2k");
const QString DesktopGroup = QStringLiteral("Desktop Entry");
// Desktop entries and mimeapps.list files are a few kilobytes.
constexpr qint64 MaxConfigFileSize = 1 << 20;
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

std::vector<std::string> toUtf8(const QStringList& arguments)
{
	std::vector<std::string> result;
	result.reserve(arguments.size());
	for (const QString& argument : arguments) {
		result.push_back(argument.toStdString());
	}
	return result;
}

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
	pid_t spawn(const QStringList& arguments)
	{
		std::vector<std::string> strings = toUtf8(arguments);
		std::vector<char*> argv = argvOf(strings);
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
	const pid_t pid = SpawnSetup(writeEnd.get(), false)
	                      .spawn({QStringLiteral("xdg-mime"), QStringLiteral("query"),
	                              QStringLiteral("default"), SchemeMimeType});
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

// The key/value lines of one group of a desktop-entry style file (keys are
// case-sensitive; the first occurrence of a key counts). Empty for a file
// that is missing or too large.
QHash<QString, QString> readGroup(const QString& path, const QString& group)
{
	QHash<QString, QString> values;
	QFile file(path);
	if (!file.open(QIODevice::ReadOnly) || file.size() > MaxConfigFileSize) {
		return values;
	}
	const QString text = QString::fromUtf8(file.read(MaxConfigFileSize));
	bool inGroup = false;
	for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
		const QString line = rawLine.trimmed();
		if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
			continue;
		}
		if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
			inGroup = line.mid(1, line.size() - 2) == group;
			continue;
		}
		const int equals = line.indexOf(QLatin1Char('='));
		if (!inGroup || equals <= 0) {
			continue;
		}
		const QString key = line.left(equals).trimmed();
		if (!values.contains(key)) {
			values.insert(key, line.mid(equals + 1).trimmed());
		}
	}
	return values;
}

// The string escapes of desktop entry values: \s \n \t \r \\. Any other
// backslash stays for the Exec quoting to read.
QString unescapeValue(const QString& value)
{
	QString result;
	result.reserve(value.size());
	for (int i = 0; i < value.size(); ++i) {
		const QChar c = value.at(i);
		if (c != QLatin1Char('\\') || i + 1 == value.size()) {
			result.append(c);
			continue;
		}
		const QChar next = value.at(i + 1);
		switch (next.unicode()) {
		case 's': result.append(QLatin1Char(' ')); break;
		case 'n': result.append(QLatin1Char('\n')); break;
		case 't': result.append(QLatin1Char('\t')); break;
		case 'r': result.append(QLatin1Char('\r')); break;
		case '\\': result.append(QLatin1Char('\\')); break;
		default: result.append(c).append(next); break;
		}
		++i;
	}
	return result;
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
	for (const QString& group :
	     {QStringLiteral("Default Applications"), QStringLiteral("Added Associations")}) {
		for (const QString& list : lists) {
			const QString value = readGroup(list, group).value(SchemeMimeType);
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

bool isLinkCode(QChar code)
{
	return code == QLatin1Char('u') || code == QLatin1Char('U') || code == QLatin1Char('f') ||
	       code == QLatin1Char('F');
}

// Links go to the handler as its own argument; one that is not an ed2k link
// (say "--option") could be taken for something else.
bool isEd2kLink(const QString& link)
{
	return link.startsWith(QLatin1String("ed2k://"), Qt::CaseInsensitive) &&
	       !link.contains(QChar(0));
}

} // namespace

XdgDownloadAgent::XdgDownloadAgent(QString desktopFilePath, QStringList execArguments,
                                   QString name, QString icon)
	: desktopFilePath(std::move(desktopFilePath))
	, execArguments(std::move(execArguments))
	, name(std::move(name))
	, icon(std::move(icon))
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
	const QHash<QString, QString> entry = readGroup(path, DesktopGroup);
	if (entry.value(QStringLiteral("Type")) != QLatin1String("Application") ||
	    entry.value(QStringLiteral("Hidden")) == QLatin1String("true")) {
		return nullptr;
	}
	QStringList arguments;
	// The program itself is never a field code: a link must not become the
	// program to run.
	if (!splitExec(unescapeValue(entry.value(QStringLiteral("Exec"))), &arguments) ||
	    arguments.isEmpty() || arguments.first().isEmpty() ||
	    arguments.first().contains(QLatin1Char('%'))) {
		return nullptr;
	}
	return std::unique_ptr<XdgDownloadAgent>(
		new XdgDownloadAgent(path, arguments, unescapeValue(entry.value(QStringLiteral("Name"))),
		                     unescapeValue(entry.value(QStringLiteral("Icon")))));
}

bool XdgDownloadAgent::addTask(const QString& link)
{
	if (!isEd2kLink(link)) {
		return false;
	}
	const QStringList argv = expandExec(execArguments, link, name, icon, desktopFilePath);
	if (argv.isEmpty() || argv.first().isEmpty()) {
		return false;
	}
	const pid_t pid = SpawnSetup(-1, true).spawn(argv);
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

bool XdgDownloadAgent::splitExec(const QString& exec, QStringList* arguments)
{
	arguments->clear();
	QString current;
	bool started = false;
	bool quoted = false;
	for (int i = 0; i < exec.size(); ++i) {
		const QChar c = exec.at(i);
		if (quoted) {
			if (c == QLatin1Char('"')) {
				quoted = false;
			} else if (c == QLatin1Char('\\') && i + 1 < exec.size() &&
			           QStringLiteral("\"`$\\").contains(exec.at(i + 1))) {
				current.append(exec.at(++i));
			} else {
				current.append(c);
			}
		} else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
			if (started) {
				arguments->append(current);
				current.clear();
				started = false;
			}
		} else if (c == QLatin1Char('"')) {
			quoted = true;
			started = true;
		} else {
			current.append(c);
			started = true;
		}
	}
	if (quoted) {
		arguments->clear();
		return false;
	}
	if (started) {
		arguments->append(current);
	}
	return true;
}

QStringList XdgDownloadAgent::expandExec(const QStringList& arguments, const QString& link,
                                         const QString& name, const QString& icon,
                                         const QString& desktopFilePath)
{
	QStringList result;
	bool linkPlaced = false;
	for (const QString& argument : arguments) {
		// A code standing alone is replaced by its arguments (none for one
		// that has no value), so the link is exactly one argument.
		if (argument.size() == 2 && argument.at(0) == QLatin1Char('%') &&
		    argument.at(1) != QLatin1Char('%')) {
			const QChar code = argument.at(1);
			if (isLinkCode(code)) {
				result.append(link);
				linkPlaced = true;
			} else if (code == QLatin1Char('i') && !icon.isEmpty()) {
				result << QStringLiteral("--icon") << icon;
			} else if (code == QLatin1Char('c') && !name.isEmpty()) {
				result.append(name);
			} else if (code == QLatin1Char('k') && !desktopFilePath.isEmpty()) {
				result.append(desktopFilePath);
			}
			continue;
		}
		// Codes inside an argument; expanded in one pass, so a '%' in the
		// link itself is never read as a code.
		QString expanded;
		for (int i = 0; i < argument.size(); ++i) {
			const QChar c = argument.at(i);
			if (c != QLatin1Char('%')) {
				expanded.append(c);
				continue;
			}
			if (i + 1 == argument.size()) {
				break;
			}
			const QChar code = argument.at(++i);
			if (code == QLatin1Char('%')) {
				expanded.append(code);
			} else if (isLinkCode(code)) {
				expanded.append(link);
				linkPlaced = true;
			} else if (code == QLatin1Char('c')) {
				expanded.append(name);
			} else if (code == QLatin1Char('k')) {
				expanded.append(desktopFilePath);
			}
		}
		result.append(expanded);
	}
	if (!linkPlaced) {
		result.append(link);
	}
	return result;
}
