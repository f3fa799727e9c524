#ifndef CLIENT_PICTUREFILE_H
#define CLIENT_PICTUREFILE_H

// readPictureFile: the picture a skin setting names, decoded. The path may
// leave out the suffix: then, as the image loader does, the path itself and
// the path with each known picture suffix are tried, and the first that
// exists is taken. The picture is refused, with a null image and one line
// in the debug log saying why, when it is not a regular file or resource
// (checked without blocking), when the file is larger than
// kMaxPictureFileBytes, when its header gives a side over kMaxPictureSide
// or more than kMaxPicturePixels in all (checked before anything is
// decoded), or when it does not decode. GUI thread or any thread.

#include <QtGlobal>

class QImage;
class QString;

constexpr qint64 kMaxPictureFileBytes = 64 * 1024 * 1024;
constexpr int kMaxPictureSide = 8192;
constexpr qint64 kMaxPicturePixels = qint64(4096) * 4096;

QImage readPictureFile(const QString& path);

#endif
