#ifndef TESTS_CLIENT_WARNINGRECORDER_H
#define TESTS_CLIENT_WARNINGRECORDER_H

// Records Qt's warnings (everything above debug and info) while it lives;
// the style sheet parser and the picture and style readers report through
// them.

#include <QString>
#include <QStringList>
#include <QtGlobal>

class WarningRecorder {
public:
	WarningRecorder()
	{
		active = this;
		previous = qInstallMessageHandler(&WarningRecorder::handle);
	}
	~WarningRecorder()
	{
		qInstallMessageHandler(previous);
		active = nullptr;
	}
	WarningRecorder(const WarningRecorder&) = delete;
	WarningRecorder& operator=(const WarningRecorder&) = delete;

	const QStringList& warnings() const { return recorded; }
	QStringList take()
	{
		QStringList taken;
		taken.swap(recorded);
		return taken;
	}

private:
	static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
	{
		if (active && type != QtDebugMsg && type != QtInfoMsg) {
			active->recorded << message;
		}
	}

	static inline WarningRecorder* active = nullptr;
	QtMessageHandler previous = nullptr;
	QStringList recorded;
};

#endif
