/*
 * Opens a file for reading after checking its kind and size. Compiled-in resources go through
 * QFile directly; other paths are opened as a descriptor, which is checked and then handed to the
 * QFile.
 */
#include "RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool tooLarge(qint64 size, qint64 maxBytes, QString& why)
{
	if (size <= maxBytes) {
		return false;
	}
	why = QStringLiteral("%1 bytes, more than the %2 allowed").arg(size).arg(maxBytes);
	return true;
}

} // namespace

bool openRegularFile(QFile& file, const QString& path, qint64 maxBytes, QString& why)
{
	if (!QFileInfo(path).isNativePath()) {
		// A compiled-in resource: neither blocks nor changes.
		file.setFileName(path);
		if (!file.open(QIODevice::ReadOnly)) {
			why = file.errorString();
			return false;
		}
		if (tooLarge(file.size(), maxBytes, why)) {
			file.close();
			return false;
		}
		return true;
	}
	// O_NONBLOCK lets the open of a FIFO with no writer return at once instead of waiting; the
	// fstat check then refuses it.
	const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		why = QString::fromLocal8Bit(std::strerror(errno));
		return false;
	}
	struct stat status {};
	if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
		::close(fd);
		why = QStringLiteral("not a regular file");
		return false;
	}
	if (tooLarge(qint64(status.st_size), maxBytes, why)) {
		::close(fd);
		return false;
	}
	// On success AutoCloseHandle leaves closing the descriptor to `file`.
	if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
		why = file.errorString();
		::close(fd);
		return false;
	}
	return true;
}
