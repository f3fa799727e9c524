/*
 * Builds the session-start entry and the desktop launcher from the same display name, an Exec line
 * and the program icon. Both first try to write the icon, then replace the entry through
 * writeFile(). An empty path or string stands for failure, and callers test for it before they use
 * the path.
 */
#include "AutoStart.h"

#include "platform/DataFile.h"
#include "platform/DesktopEntry.h"
#include "platform/ExecutablePath.h"
#include "shared/resources/ClientResources.h"

#include <QBuffer>
#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QIcon>
#include <QPixmap>

#include <sys/stat.h>
#include <unistd.h>
#include <string>

namespace {

// The autostart and launcher entries show the program under this name.
const char kDisplayName[] = "Quillmoor";
const int kIconSize = 256;

// Keeps the name to one file inside its folder: "a/b", "." and ".." are refused, and so is a NUL,
// which would cut the path short in the C calls.
bool isPlainName(const QString& name)
{
	return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
		&& !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Replaces file; a failure leaves a debug-log line saying why.
bool writeFile(const std::string& file, const std::string& data, mode_t mode)
{
	std::string why;
	if (!platform::WriteFileAtomically(file, data, mode, &why)) {
		qWarning().noquote() << "not written:" << QString::fromStdString(why);
		return false;
	}
	return true;
}

// The program icon as a PNG file; empty when it cannot be written.
std::string writeProgramIcon()
{
	const QString path = programIconPath();
	if (path.isEmpty()) {
		return std::string();
	}
	initClientResources();
	// The picture is encoded in memory first, so a failed encoding leaves an icon file already
	// there untouched.
	QByteArray png;
	QBuffer buffer(&png);
	buffer.open(QIODevice::WriteOnly);
	const QPixmap pixmap = applicationIcon().pixmap(kIconSize, kIconSize);
	if (pixmap.isNull() || !pixmap.save(&buffer, "PNG")) {
		return std::string();
	}
	const std::string file = QFile::encodeName(path).toStdString();
	// programIconPath() ends in "/icons/Quillmoor.png", so a slash is always found and the part
	// before it is the folder to make.
	const size_t slash = file.rfind('/');
	if (!platform::MakeFolders(file.substr(0, slash)) || !writeFile(file, png.toStdString(), 0644)) {
		return std::string();
	}
	return file;
}

} // namespace

QString runningProgramPath()
{
	return QFile::decodeName(QByteArray::fromStdString(platform::ExecutableFile()));
}

QString autoStartEntryPath(const QString& name)
{
	const std::string folder = platform::AutostartFolder();
	if (folder.empty() || !isPlainName(name)) {
		return QString();
	}
	return QFile::decodeName(QByteArray::fromStdString(folder)) + QLatin1Char('/') + name + QLatin1String(".desktop");
}

QString programIconPath()
{
	const std::string data = platform::DataHome();
	if (data.empty()) {
		return QString();
	}
	return QFile::decodeName(QByteArray::fromStdString(data)) + QLatin1String("/icons/Quillmoor.png");
}

bool isAutoStart(const QString& name)
{
	const QString path = autoStartEntryPath(name);
	// access() follows links, so an entry that is a dangling link counts as absent.
	return !path.isEmpty() && access(QFile::encodeName(path).constData(), F_OK) == 0;
}

void setAutoStart(const QString& name, bool enable, const QString& programPath)
{
	const QString path = autoStartEntryPath(name);
	if (path.isEmpty()) {
		return;
	}
	const std::string file = QFile::encodeName(path).toStdString();
	if (!enable) {
		unlink(file.c_str());
		return;
	}
	if (programPath.isEmpty() || !platform::MakeFolders(platform::AutostartFolder())) {
		return;
	}
	platform::DesktopEntry entry;
	entry.name = kDisplayName;
	entry.exec = platform::ExecLine(QFile::encodeName(programPath).toStdString(), "-auto");
	// An empty icon path does not stop the entry from being written.
	entry.icon = writeProgramIcon();
	writeFile(file, platform::DesktopEntryText(entry), 0644);
}

bool createDesktopShortcut(const QString& programPath)
{
	const std::string program = QFile::encodeName(programPath).toStdString();
	// For "/opt/app/prog" slash is 8 and the launcher is named "prog.desktop"; "prog" and
	// "/opt/app/" both fail the test below.
	const size_t slash = program.rfind('/');
	if (slash == std::string::npos || slash + 1 == program.size()) {
		return false;
	}
	const std::string desktop = platform::DesktopFolder();
	// Unlike the autostart folder, a missing desktop folder is not created; stat() follows links,
	// so a link to a folder will do.
	struct stat st {};
	if (desktop.empty() || stat(desktop.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
		return false;
	}
	platform::DesktopEntry entry;
	entry.name = kDisplayName;
	entry.exec = platform::ExecLine(program, std::string());
	entry.icon = writeProgramIcon();
	const std::string file = desktop + "/" + program.substr(slash + 1) + ".desktop";
	return writeFile(file, platform::DesktopEntryText(entry), 0755);
}
