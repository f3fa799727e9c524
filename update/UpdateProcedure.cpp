/*
 * Runs one update from download to restart on the calling thread. DoUpdate fetches the package,
 * and OnDownloadComplete either reports a failure or goes on through the MD5 check to Install.
 * Every step blocks until it is done, and the user and the main program are reached only through
 * UpdateUi.
 */
#include "update/UpdateProcedure.h"

#include "shared/UpdateMessage.h"
#include "update/DebugLog.h"
#include "update/FileMd5.h"
#include "update/PackageDownload.h"
#include "update/PackageInstaller.h"
#include "update/ProgramLauncher.h"
#include "update/UpdateUi.h"

#include <thread>
#include <unistd.h>

namespace update {
namespace {

// In order: an unknown error occurred during the update; the MD5 check failed and the update was
// stopped; Quillmoor is still running, close it by hand; checking the file's MD5.
const char kUnknownError[] = "更新时发生未知错误";
const char kMd5Mismatch[] = "文件MD5校验失败，更新操作被终止!";
const char kStillRunning[] = "Quillmoor依旧在运行请手动关闭后更新";
const char kCheckingLabel[] = "正在校验文件的MD5....";

} // namespace

UpdateProcedure::UpdateProcedure(UpdateJob job, UpdateUi& ui, Sleep sleep, ProcessTable processes)
	: m_job(std::move(job))
	, m_ui(ui)
	, m_sleep(std::move(sleep))
	, m_processes(std::move(processes))
{
}

void UpdateProcedure::RealSleep(std::chrono::milliseconds time)
{
	std::this_thread::sleep_for(time);
}

void UpdateProcedure::Run()
{
	DoUpdate();
	// Reached after success and failure alike, because DoUpdate reports its failures itself and
	// just returns.
	m_ui.Close();
}

void UpdateProcedure::DoUpdate()
{
	// Never the current folder: without a folder of its own there is no download.
	if (!m_tempDir.CreateUnique()) {
		DebugLog::Error("update failed: no temporary folder can be made");
		OnDownloadComplete(true, std::string());
		return;
	}
	const std::string path = m_tempDir.Path() + "/download.bak";
	std::string reason;
	// m_cancel is handed over as the atomic itself, so a Cancel() from another thread can be seen
	// while the download runs.
	const bool ok = DownloadPackage(m_job.info.file_url, path, m_job.transfer, m_cancel,
		[this](int percent) { m_ui.SetProgress(percent); }, reason);
	if (!ok) {
		DebugLog::Error("package download failed: " + reason);
	}
	OnDownloadComplete(!ok, path);
}

void UpdateProcedure::OnDownloadComplete(bool failed, const std::string& path)
{
	if (failed) {
		m_ui.Post(WM_UPDATE_FAILED);
		// A cancelled download still posts the failure but shows no box.
		if (!m_cancel && m_job.notify) {
			m_ui.ShowMessage(kUnknownError);
		}
		return;
	}
	if (!CheckPackageMD5(path)) {
		m_ui.Post(WM_UPDATE_FAILED);
		if (m_job.notify) {
			m_ui.ShowMessage(kMd5Mismatch);
		}
		DebugLog::Error("文件MD5校验失败");
		return;
	}
	// Must come before Install, which waits for the main program to end.
	m_ui.Post(WM_UPDATE_INSTALL);
	Install(path);
}

bool UpdateProcedure::CheckPackageMD5(const std::string& path)
{
	m_ui.SetLabel(kCheckingLabel);
	// The qualified name is needed: unqualified, the one-argument member would hide the
	// namespace's function.
	return update::CheckPackageMD5(path, m_job.info.md5);
}

void UpdateProcedure::Install(const std::string& path)
{
	ExitWait wait;
	wait.sleep = m_sleep;
	// ShowMessage returns when the box is closed, so the wait pauses until the user has answered.
	wait.askToClose = [this] { m_ui.ShowMessage(kStillRunning); };
	WaitForMainProgramExit(m_processes, m_job.mainPid, m_job.mainExeName, getuid(), wait);

	std::string reason;
	PackageInstaller installer(m_job.installFolder, m_job.programs);
	if (!installer.UnzipPackage(path, reason)) {
		DebugLog::Error("the package was not installed, the old version stays: " + reason);
	}
	// The old version when the package was not installed.
	if (!StartDetached(m_job.installFolder + "/" + m_job.mainExeName, m_job.launchArgs, reason)) {
		DebugLog::Error("the main program was not started again: " + reason);
	}
}

} // namespace update
