// The update program: started by the main program, it checks for a newer
// version, tells the main window the outcome and, when there is one, runs
// the hidden dialog whose thread downloads, checks and installs it and
// starts the main program again.

#include "shared/UpdateMessage.h"
#include "update/CMainDlg.h"
#include "update/DebugLog.h"
#include "update/HandshakePost.h"
#include "update/LocalVersion.h"
#include "update/UpdateCheck.h"
#include "update/UpdateOptions.h"

#include "platform/ExecutablePath.h"
#include "platform/InstanceLock.h"
#include "platform/ServiceSettings.h"
#include "shared/TerminationSignals.h"
#include "shared/resources/ClientResources.h"

#include <QApplication>

#include <curl/curl.h>

#include <string>
#include <vector>

namespace {

// One update program per user at a time.
const char kInstanceName[] = "{FBCD391A-E1BD-4D68-AA1E-4FF815C26B80}";

std::string OwnName()
{
	const std::string file = platform::ExecutableFile();
	const size_t slash = file.rfind('/');
	return slash == std::string::npos ? std::string("update") : file.substr(slash + 1);
}

int RunUpdateDialog(update::UpdateJob job, uint64_t notifyWindow)
{
	CMainDlg dialog(std::move(job), notifyWindow);
	// The session ends, or somebody stops the update: cancel it.
	TerminationSignals sessionEnd;
	QObject::connect(&sessionEnd, &TerminationSignals::received, &dialog,
		[&dialog] { dialog.CloseDialog(CMainDlg::kCancelCommand); });
	dialog.OnInitDialog();
	const int code = QApplication::exec();
	dialog.WaitForUpdateThread();
	return code;
}

} // namespace

int main(int argc, char** argv)
{
	platform::InstanceLock instance(kInstanceName);
	const bool alreadyRunning = !instance.TryLock();
	// Read before Qt takes its own options out of argv.
	const std::vector<std::string> arguments(argv, argv + argc);

	QApplication app(argc, argv);
	// Message boxes come and go while the dialog stays hidden.
	QApplication::setQuitOnLastWindowClosed(false);
	initClientResources();

	const std::string folder = platform::ExecutableDir();
	if (folder.empty()) {
		update::DebugLog::Error("the program's folder cannot be told: no update");
		return 0;
	}
	update::DebugLog::SetFile(folder + "/debug.log");
	const platform::ServiceSettings settings = platform::ServiceSettings::LoadBesideExecutable();
	const update::UpdateOptions options = update::ParseCommandLine(arguments, settings.UpdateUrl);
	if (options.updateUrl.empty() || alreadyRunning) {
		return 0;
	}

	const std::string localVersion = update::GetLocalVersion(folder + "/" + options.mainExeName);
	curl_global_init(CURL_GLOBAL_ALL);
	update::TransferSettings transfer;
	transfer.caFile = settings.UpdateCaFile;
	update::UpdateInfo info;
	std::string reason;
	if (!update::CheckForUpdate(options.updateUrl, transfer, info, reason)) {
		update::DebugLog::Error("update check failed: " + reason);
		update::PostUpdateMessage(options.notifyWindow, update::WM_UPDATE_FAILED);
		return 0;
	}
	if (!update::NeedUpdate(info, localVersion)) {
		update::PostUpdateMessage(options.notifyWindow, update::WM_UPDATE_NONE);
		return 0;
	}
	update::PostUpdateMessage(options.notifyWindow, update::WM_UPDATE_FOUND);

	update::UpdateJob job;
	job.info = info;
	job.transfer = transfer;
	job.installFolder = folder;
	job.mainExeName = options.mainExeName;
	job.launchArgs = options.launchArgs;
	job.programs = {options.mainExeName, OwnName()};
	job.mainPid = pid_t(options.mainPid);
	job.notify = options.notify;
	const int code = RunUpdateDialog(std::move(job), options.notifyWindow);
	curl_global_cleanup();
	return code;
}
