/*
 * Creates a network namespace beside the process's own and lets children or single threads work in
 * it. The calling thread unshares into a new namespace, opens a descriptor on it and goes straight
 * back; that descriptor then keeps the namespace alive and is what the path, the ip batch run and
 * the scope object all use. A thread that cannot get back to its old namespace aborts the process.
 */
#include "NetworkNamespace.h"

#include "ChildProcess.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace e2e {

namespace {

// Namespaces are switched per thread, so this has to go through thread-self; /proc/self would show
// the main thread's namespace, whichever thread asks.
const char kOwnNamespace[] = "/proc/thread-self/ns/net";

// Inode numbers are unique only within one device, so both numbers must match.
bool SameNamespace(int a, int b)
{
	struct stat first;
	struct stat second;
	return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_ino == second.st_ino
		&& first.st_dev == second.st_dev;
}

std::string ReadAll(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

std::string IpProgram()
{
	for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
		if (access(path, X_OK) == 0) {
			return path;
		}
	}
	return std::string();
}

std::unique_ptr<NetworkNamespace> NetworkNamespace::Create(std::string& error, bool& permitted)
{
	permitted = true;
	const int home = open(kOwnNamespace, O_RDONLY | O_CLOEXEC);
	if (home < 0) {
		error = std::string("cannot open this thread's network namespace: ") + std::strerror(errno);
		return nullptr;
	}
	if (unshare(CLONE_NEWNET) != 0) {
		// These three errors mean that the system does not allow or support new namespaces, so the
		// caller can tell this from a real failure, for which permitted stays true.
		permitted = errno != EPERM && errno != EINVAL && errno != ENOSYS;
		error = std::string("cannot make a network namespace: ") + std::strerror(errno);
		close(home);
		return nullptr;
	}
	const int made = open(kOwnNamespace, O_RDONLY | O_CLOEXEC);
	// Saved at once, because the setns and close calls below may overwrite errno before the
	// message is built.
	const int madeErrno = errno;
	// Back home before anything else happens on this thread.
	if (setns(home, CLONE_NEWNET) != 0) {
		// The thread would stay in the empty namespace; nothing sound can go
		// on in this process.
		std::abort();
	}
	const bool fresh = made >= 0 && !SameNamespace(made, home);
	close(home);
	if (!fresh) {
		error = made < 0 ? std::string("cannot open the new namespace: ") + std::strerror(madeErrno)
						 : std::string("the new namespace is the old one");
		if (made >= 0) {
			close(made);
		}
		return nullptr;
	}
	return std::unique_ptr<NetworkNamespace>(new NetworkNamespace(made));
}

NetworkNamespace::~NetworkNamespace()
{
	close(m_fd);
}

// Names the process by number, so other processes can open the path too. It holds only while this
// object and this process live.
std::string NetworkNamespace::Path() const
{
	return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(m_fd);
}

bool NetworkNamespace::Configure(const std::vector<std::string>& commands, const std::string& scratchDir,
	std::string& error) const
{
	const std::string batch = scratchDir + "/ip-batch-" + std::to_string(m_fd) + ".txt";
	const std::string output = scratchDir + "/ip-output-" + std::to_string(m_fd) + ".txt";
	{
		std::ofstream out(batch, std::ios::trunc);
		for (const std::string& command : commands) {
			out << command << '\n';
		}
		// Flushing brings out write errors, such as a full disk, before ip runs on a cut-off
		// batch. The block then closes the file ahead of the launch.
		if (!out.flush()) {
			error = "cannot write " + batch;
			return false;
		}
	}
	// Clears away a leftover of the same name, so that the text read back below comes from this
	// run.
	std::remove(output.c_str());
	ChildLaunch launch;
	launch.arguments = {IpProgram(), "-batch", batch};
	launch.networkNamespace = m_fd;
	launch.outputFile = output;
	launch.errorFile = output;
	const int status = ChildProcess::Run(launch, std::chrono::seconds(30), error);
	const std::string said = ReadAll(output);
	std::remove(batch.c_str());
	std::remove(output.c_str());
	if (status != 0) {
		error = "ip -batch failed (" + std::to_string(status) + "): " + error + said;
		return false;
	}
	return true;
}

NetworkNamespace::Scope::Scope(const NetworkNamespace& inside)
{
	m_home = open(kOwnNamespace, O_RDONLY | O_CLOEXEC);
	// Without a descriptor for the way back the thread does not enter at all. Failure is only
	// recorded in m_entered, and the thread then stays where it was.
	m_entered = m_home >= 0 && setns(inside.Fd(), CLONE_NEWNET) == 0;
}

// Must run on the thread that built the scope, since setns moves only its caller.
NetworkNamespace::Scope::~Scope()
{
	if (m_entered && setns(m_home, CLONE_NEWNET) != 0) {
		std::abort();
	}
	if (m_home >= 0) {
		close(m_home);
	}
}

} // namespace e2e
