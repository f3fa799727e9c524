#ifndef CLIENT_SETTINGSWRITER_H
#define CLIENT_SETTINGSWRITER_H

// SettingsWriter: writes the setting values (Settings.h) to setting.ini soon
// after one changed, so that a crash loses nothing the user did more than a
// moment before it. A burst of changes is one write: the first change starts
// a single-shot timer of DelayMs, and the values as they stand when it fires
// are written. The write at shut-down stays the main window's, through
// writeNow(). The program's one writer belongs to the main window;
// settingsChanged() reaches it from every window that changes a value. GUI
// thread only; at most one writer is the program's at a time.

#include <QObject>
#include <QString>

class QTimer;

class SettingsWriter : public QObject {
	Q_OBJECT

public:
	static constexpr int DelayMs = 500;

	// Writes to path; from now on settingsChanged() schedules its writes.
	explicit SettingsWriter(QString path, QObject* parent = nullptr);
	~SettingsWriter() override;
	SettingsWriter(const SettingsWriter&) = delete;
	SettingsWriter& operator=(const SettingsWriter&) = delete;

	// A write within DelayMs, unless one is already due.
	void schedule();
	bool isPending() const;
	// Writes now, the due write included; false when the file could not be
	// written (saveSettingsFile logs why).
	bool writeNow();

private:
	QString m_path;
	QTimer* m_timer = nullptr; // child
};

// A setting value changed: the program's writer writes it soon. Nothing
// while there is no writer (windows built on their own in tests).
void settingsChanged();

#endif
