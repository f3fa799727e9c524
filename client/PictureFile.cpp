/*
 * Finds a picture file, checks it in steps of rising cost and decodes it last. The path is
 * resolved first, then the file is opened under a byte limit, then its header gives the
 * dimensions, and only then are pixels read. Each failure goes through refuse, which logs the
 * reason and returns the null image.
 */
#include "PictureFile.h"

#include "RegularFile.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QString>

namespace {

// The file the image loader would read for `path`; empty for none.
QString pictureFileFor(const QString& path)
{
	const auto existing = [](const QString& candidate) {
		const QFileInfo info(candidate);
		return info.exists() && !info.isDir();
	};
	if (existing(path)) {
		return path;
	}
	for (const QByteArray& suffix : QImageReader::supportedImageFormats()) {
		const QString candidate = path + QLatin1Char('.') + QString::fromLatin1(suffix);
		if (existing(candidate)) {
			return candidate;
		}
	}
	return QString();
}

QImage refuse(const QString& path, const QString& why)
{
	qWarning().noquote() << "picture" << path << "not loaded:" << why;
	return QImage();
}

} // namespace

QImage readPictureFile(const QString& path)
{
	const QString found = pictureFileFor(path);
	if (found.isEmpty()) {
		return refuse(path, QStringLiteral("no such picture"));
	}
	QFile file;
	QString why;
	if (!openRegularFile(file, found, kMaxPictureFileBytes, why)) {
		return refuse(found, why);
	}
	QImageReader reader(&file, QFileInfo(found).suffix().toLatin1());
	// Comes from the header, without decoding; a format that cannot tell its size this way is
	// refused.
	const QSize size = reader.size();
	if (!size.isValid()) {
		return refuse(found, QStringLiteral("size unknown before decoding: %1").arg(reader.errorString()));
	}
	// Both limits count: 8192 x 2048 is exactly the 16777216 pixels allowed, while 8192 x 2049
	// passes the side test but is refused.
	if (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide
		|| qint64(size.width()) * size.height() > kMaxPicturePixels) {
		return refuse(found, QStringLiteral("%1 x %2 pixels, larger than allowed").arg(size.width()).arg(size.height()));
	}
	QImage image = reader.read();
	if (image.isNull()) {
		return refuse(found, reader.errorString());
	}
	return image;
}
