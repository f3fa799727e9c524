#ifndef CLIENT_REGULARFILE_H
#define CLIENT_REGULARFILE_H

// openRegularFile: opens a file the user's settings name (a skin picture, a
// style sheet) for reading only when it is a regular file or a compiled-in
// resource of at most `maxBytes`. A FIFO, device or directory is refused
// without blocking: the file is opened non-blocking and checked as opened,
// so it cannot be swapped between the check and the read. On refusal the
// file stays closed and `why` says why.

#include <QtGlobal>

class QFile;
class QString;

bool openRegularFile(QFile& file, const QString& path, qint64 maxBytes, QString& why);

#endif
