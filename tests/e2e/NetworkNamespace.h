#ifndef TESTS_E2E_NETWORKNAMESPACE_H
#define TESTS_E2E_NETWORKNAMESPACE_H

// NetworkNamespace: a new, empty network namespace (only a loopback device,
// down) that exists while this object holds it open, or while a process
// still runs inside it. It has no name in /run/netns, so nothing is left on
// the machine once the test and its children are gone; its devices (a veth
// end included) go with it.
//
// Needs CAP_SYS_ADMIN. Create makes the namespace on the calling thread and
// returns that thread to where it was. Configure runs "ip -batch" inside;
// Scope moves the calling thread in for a while, so that sockets it opens
// and children it spawns (posix_spawn, fork) live inside.

#include <memory>
#include <string>
#include <vector>

namespace e2e {

class NetworkNamespace {
public:
	// Nothing with the reason in error; permitted is false when the system
	// does not allow this process to make one (not root, or no namespaces).
	static std::unique_ptr<NetworkNamespace> Create(std::string& error, bool& permitted);
	~NetworkNamespace();
	NetworkNamespace(const NetworkNamespace&) = delete;
	NetworkNamespace& operator=(const NetworkNamespace&) = delete;

	int Fd() const { return m_fd; }
	// A path that names this namespace for other programs ("ip ... netns").
	std::string Path() const;

	// Runs "ip -batch" with these commands inside; false with ip's output in
	// error when a command failed.
	bool Configure(const std::vector<std::string>& commands, const std::string& scratchDir,
		std::string& error) const;

	class Scope {
	public:
		explicit Scope(const NetworkNamespace& inside);
		~Scope();
		Scope(const Scope&) = delete;
		Scope& operator=(const Scope&) = delete;
		bool Entered() const { return m_entered; }

	private:
		int m_home = -1;
		bool m_entered = false;
	};

private:
	explicit NetworkNamespace(int fd) : m_fd(fd) {}

	int m_fd;
};

// The "ip" program; empty when it is not installed.
std::string IpProgram();

} // namespace e2e

#endif
