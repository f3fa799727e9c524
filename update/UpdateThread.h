#ifndef UPDATE_UPDATETHREAD_H
#define UPDATE_UPDATETHREAD_H

// UpdateThread: the thread "UpdateThread" that runs the update procedure
// (UpdateProcedure.h) once started. It reaches the dialog only through
// queued calls (a message box waits until it is closed) and the main window
// only through its channel. Deleting the object waits for the thread and
// removes the procedure's temporary folder.

#include "update/UpdateProcedure.h"
#include "update/UpdateUi.h"

#include <QThread>

#include <cstdint>
#include <memory>

class CMainDlg;

class UpdateThread : public QThread, private update::UpdateUi {
	Q_OBJECT

public:
	UpdateThread(CMainDlg* dialog, update::UpdateJob job, uint64_t notifyWindow);
	~UpdateThread() override;

	// Ends a running download; from the GUI thread.
	void Cancel() { m_procedure.Cancel(); }

protected:
	void run() override;

private:
	void SetProgress(int percent) override;
	void SetLabel(const std::string& text) override;
	void ShowMessage(const std::string& text) override;
	void Post(int message) override;
	void Close() override;

	CMainDlg* m_dialog;
	uint64_t m_notifyWindow;
	update::UpdateProcedure m_procedure;
};

#endif
