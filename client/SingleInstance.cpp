/*
 * Tries for the lock once, on construction, and answers isFirst() from whether it is held; the
 * notice goes to a replaceable function, or to a message box while that function is empty.
 */
#include "SingleInstance.h"

#include "platform/InstanceLock.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

AlreadyRunningNotifier& notifierOverride()
{
	// Built at first use, so it is ready whatever the order of static initialisation.
	static AlreadyRunningNotifier notifier;
	return notifier;
}

} // namespace

bool startHiddenFromArguments(const QStringList& arguments)
{
	return arguments.contains(QStringLiteral("-auto"), Qt::CaseSensitive);
}

SingleInstance::SingleInstance(const QString& name)
	: m_lock(std::make_unique<platform::InstanceLock>(name.toStdString()))
{
	m_lock->TryLock();
}

// Defined here because unique_ptr needs the complete InstanceLock to delete it, and the header
// only forward-declares it.
SingleInstance::~SingleInstance() = default;

bool SingleInstance::isFirst() const
{
	return m_lock->IsHeld();
}

void showAlreadyRunningMessage()
{
	const QString text = QStringLiteral("程序已经在运行");
	const QString caption = QStringLiteral("提示");
	if (notifierOverride()) {
		notifierOverride()(text, caption);
		return;
	}
	QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
	// Shown before the program's translations are installed; the button
	// speaks the program's language like every other of its boxes.
	box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
	box.exec();
}

void setAlreadyRunningNotifier(AlreadyRunningNotifier notifier)
{
	notifierOverride() = std::move(notifier);
}
