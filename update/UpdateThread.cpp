/*
 * Carries the procedure's UpdateUi calls from its own thread to the dialog. Progress, label and
 * close are queued and return at once.
 */
#include "update/UpdateThread.h"

#include "update/CMainDlg.h"
#include "update/HandshakePost.h"

UpdateThread::UpdateThread(CMainDlg* dialog, update::UpdateJob job, uint64_t notifyWindow)
	: m_dialog(dialog)
	, m_notifyWindow(notifyWindow)
	, m_procedure(std::move(job), *this)
{
	setObjectName(QStringLiteral("UpdateThread"));
}

UpdateThread::~UpdateThread()
{
	// The running procedure uses this object's members, so they must outlive the thread.
	wait();
}

void UpdateThread::run()
{
	m_procedure.Run();
}

void UpdateThread::SetProgress(int percent)
{
	QMetaObject::invokeMethod(m_dialog, "setProgress", Qt::QueuedConnection, Q_ARG(int, percent));
}

void UpdateThread::SetLabel(const std::string& text)
{
	QMetaObject::invokeMethod(m_dialog, "setLabel", Qt::QueuedConnection, Q_ARG(QString, QString::fromStdString(text)));
}

void UpdateThread::ShowMessage(const std::string& text)
{
	// Blocks the update thread until the dialog's slot returns. The GUI thread must keep handling
	// events meanwhile; waiting for this thread there would deadlock.
	QMetaObject::invokeMethod(
		m_dialog, "showMessage", Qt::BlockingQueuedConnection, Q_ARG(QString, QString::fromStdString(text)));
}

void UpdateThread::Post(int message)
{
	update::PostUpdateMessage(m_notifyWindow, message);
}

void UpdateThread::Close()
{
	QMetaObject::invokeMethod(m_dialog, "closeFromUpdate", Qt::QueuedConnection);
}
