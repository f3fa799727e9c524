#ifndef UPDATE_UPDATEPROCEDURE_H
#define UPDATE_UPDATEPROCEDURE_H

// UpdateProcedure: the update itself, once a newer version was found. Run()
// downloads the package into "download.bak" of a new temporary folder,
// checks its MD5, tells the main program to end (WM_UPDATE_INSTALL), waits
// until it has (MainProgramExit.h), puts the package over the installation
// folder (PackageInstaller.h; a failure keeps the old files), starts the main
// program again with its restart arguments and closes the dialog. A failed
// download or a wrong MD5 posts WM_UPDATE_FAILED, shows a message box when
// boxes are on (not for a cancelled download) and closes the dialog; so does
// a temporary folder that cannot be made. Each failure leaves one line in
// the debug log.
//
// Run() takes the procedure's own thread; Cancel() may come from any thread
// and ends a running download. A cancel after the download has ended stops
// nothing. The temporary folder goes with the object.

#include "update/HttpTransfer.h"
#include "update/MainProgramExit.h"
#include "update/ProcessTable.h"
#include "update/ScopedTempDir.h"
#include "update/UpdateInfo.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace update {

class UpdateUi;

struct UpdateJob {
	UpdateInfo info;                      // the description that offered the version
	TransferSettings transfer;
	std::string installFolder;            // where the programs lie
	std::string mainExeName;              // the main program there
	std::vector<std::string> launchArgs;  // its restart arguments
	std::vector<std::string> programs;    // names at the top that must be executable
	pid_t mainPid = 0;                    // 0: not known
	bool notify = true;                   // error message boxes are shown
};

class UpdateProcedure {
public:
	using Sleep = std::function<void(std::chrono::milliseconds)>;
	static void RealSleep(std::chrono::milliseconds time);

	// `sleep` paces the wait for the main program's end; tests pass their own.
	UpdateProcedure(UpdateJob job, UpdateUi& ui, Sleep sleep = RealSleep, ProcessTable processes = ProcessTable());

	void Run();
	void Cancel() { m_cancel = true; }

	// The temporary folder of the download; empty before Run().
	const std::string& TempFolder() const { return m_tempDir.Path(); }

private:
	void DoUpdate();
	void OnDownloadComplete(bool failed, const std::string& path);
	bool CheckPackageMD5(const std::string& path);
	void Install(const std::string& path);

	UpdateJob m_job;
	UpdateUi& m_ui;
	Sleep m_sleep;
	ProcessTable m_processes;
	ScopedTempDir m_tempDir;
	std::atomic<bool> m_cancel{false};
};

} // namespace update

#endif
