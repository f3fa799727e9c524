/*
 * Prepares what a run of the desktop program needs. The functions share no state: the folder path
 * passed in ties them together, so the names that MakeUserFolders creates must match those
 * ProgramEnvironment puts in the variables.
 */
#include "ProgramSetup.h"

#include "NetworkNamespace.h"
#include "ProgramWindows.h"
#include "XvfbDisplay.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace e2e {

std::string BuiltProgram()
{
	return QUILL_BINARY_DIR "/bin/Quillmoor";
}

std::string ProgramPrerequisiteMissing()
{
	// Only the first unmet condition is reported, so a machine that lacks both the build and root
	// hears about the build alone.
	if (access(BuiltProgram().c_str(), X_OK) != 0) {
		return "the desktop program is not built: " + BuiltProgram();
	}
	if (geteuid() != 0) {
		return "needs root: it makes network namespaces";
	}
	if (IpProgram().empty() || XvfbDisplay::Program().empty() || ProgramWindows::XdotoolProgram().empty()) {
		return "needs ip, Xvfb and xdotool (scripts/install-deps)";
	}
	return std::string();
}

std::string MakeTestFolder(const std::string& prefix)
{
	// mkdtemp overwrites the six X's in this string's own buffer, so pattern holds the real name
	// afterwards.
	std::string pattern = "/tmp/" + prefix + "-XXXXXX";
	return mkdtemp(&pattern[0]) ? pattern : std::string();
}

bool MakeUserFolders(const std::string& folder)
{
	for (const char* below : {"/home", "/config", "/data", "/state", "/cache", "/runtime"}) {
		std::error_code error;
		// Also false, with no error set, when the folder exists already: a second call for the
		// same folder fails.
		if (!std::filesystem::create_directory(folder + below, error)) {
			return false;
		}
	}
	// The umask decides the mode of a new folder (022 gives 0755), hence the explicit one.
	return chmod((folder + "/runtime").c_str(), 0700) == 0;
}

bool WriteLoopbackServices(const std::string& installFolder)
{
	std::ofstream out(installFolder + "/service.ini", std::ios::binary | std::ios::trunc);
	out << "[Service]\n"
		   "EndpointUrl=http://127.0.0.1:9/virelle.asmx\n"
		   "NatServer1=127.0.0.1:9\nNatServer2=127.0.0.1:9\n"
		   "UpdateUrl=http://127.0.0.1:9/update.xml\n"
		   "CloudPlayUrl=http://127.0.0.1:9\nFreeChannelUrl=http://127.0.0.1:9\n"
		   "FreeChannelApiUrl=http://127.0.0.1:9\nPortalUrl=http://127.0.0.1:9/portal\n"
		   "HelpUrl=http://127.0.0.1:9/help\nHomeUrl=http://127.0.0.1:9/\n";
	// Flushing first brings out write errors that the destructor would swallow; a failed open
	// gives false here too.
	return bool(out.flush());
}

std::vector<std::string> ProgramEnvironment(const std::string& folder, const std::string& display)
{
	const char* path = getenv("PATH");
	return {std::string("PATH=") + (path ? path : "/usr/bin:/bin"), "HOME=" + folder + "/home",
		"XDG_CONFIG_HOME=" + folder + "/config", "XDG_DATA_HOME=" + folder + "/data",
		"XDG_STATE_HOME=" + folder + "/state", "XDG_CACHE_HOME=" + folder + "/cache",
		"XDG_RUNTIME_DIR=" + folder + "/runtime", "LANG=C.UTF-8", "DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"};
}

} // namespace e2e
