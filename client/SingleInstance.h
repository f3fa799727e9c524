#ifndef CLIENT_SINGLEINSTANCE_H
#define CLIENT_SINGLEINSTANCE_H

// Start-up helpers of main: the argument scan and the one-copy-per-user
// check.
//
//   QApplication app(argc, argv);
//   const bool startHidden = startHiddenFromArguments(app.arguments());
//   SingleInstance instance;
//   if (!instance.isFirst()) {
//       showAlreadyRunningMessage();
//       return 0;
//   }
//   ... the main window, the event loop; instance lives until main returns.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace platform {
class InstanceLock;
}

// True when any argument, the program path included, is exactly "-auto"
// (case-sensitive, nothing attached). Nothing else is interpreted.
bool startHiddenFromArguments(const QStringList& arguments);

// Holds the per-user instance lock of the given name for its own life; the
// system drops it when the process ends, also by a crash.
class SingleInstance {
public:
	explicit SingleInstance(const QString& name = QStringLiteral("Quillmoor"));
	~SingleInstance();
	SingleInstance(const SingleInstance&) = delete;
	SingleInstance& operator=(const SingleInstance&) = delete;

	// True when this copy got the lock: no other copy of this user runs.
	bool isFirst() const;

private:
	std::unique_ptr<platform::InstanceLock> m_lock;
};

// The second copy's notice: a message box in the desktop's style with no
// owner and only an OK button ("确定"), text "程序已经在运行", caption
// "提示". Returns when it is closed.
void showAlreadyRunningMessage();

// Replaces the box (tests); an empty function restores it.
using AlreadyRunningNotifier = std::function<void(const QString& text, const QString& caption)>;
void setAlreadyRunningNotifier(AlreadyRunningNotifier notifier);

#endif
