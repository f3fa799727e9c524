/*
 * Runs a group of node processes on loopback as one network. Nodes are first added, which fixes
 * their ID, address and port; then their files are written, and only then are they started,
 * because each contact list names the planned ports of all the others. Starting checks what a node
 * reports against that plan. Waiting and quitting go over the nodes in index order under one
 * shared deadline.
 */
#include "KadTestNetwork.h"

#include "KadIds.h"
#include "SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

namespace kadnet {

namespace {

const uint32_t kFirstFreePort = 10000;

std::string FolderName(size_t index)
{
	char name[32];
	std::snprintf(name, sizeof(name), "node-%02zu", index);
	return name;
}

} // namespace

KadTestNetwork::KadTestNetwork(std::string baseDir, std::string program)
	: m_baseDir(std::move(baseDir)), m_program(std::move(program))
{
}

KadTestNetwork::~KadTestNetwork()
{
	for (auto& node : m_nodes) {
		// A node that was added but never started has no process.
		if (node->process) {
			node->process->Kill();
		}
	}
}

uint32_t KadTestNetwork::NodeAddress(size_t index)
{
	return Ipv4(127, 0, uint8_t(index + 1), 1);
}

uint16_t KadTestNetwork::FreeUdpPort(uint32_t ip)
{
	// Below the kernel's range for port 0, so that no process binding port 0
	// is handed the port before the node binds it.
	uint32_t ephemeralFirst = 32768;
	std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
	// If the file cannot be read, the 32768 set above stays in force.
	if (uint32_t first = 0; range >> first) {
		ephemeralFirst = first;
	}
	// With a first ephemeral port of 32768 the draw covers 10000 to 32767. The lower clamp keeps
	// at least 1000 ports to draw from (1024 gives 10000 to 10999), and the upper one keeps the
	// port within 16 bits.
	const uint32_t last = std::clamp(ephemeralFirst, kFirstFreePort + 1000, 65536u) - 1;
	std::random_device seed;
	std::mt19937 random(seed());
	std::uniform_int_distribution<uint32_t> draw(kFirstFreePort, last);
	for (int attempt = 0; attempt < 1000; ++attempt) {
		const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		if (fd < 0) {
			return 0;
		}
		const uint16_t port = uint16_t(draw(random));
		const sockaddr_in address = SocketAddress(ip, port);
		const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
		// The bind was only a probe; the port has to be released for the node to bind it later.
		close(fd);
		if (bound) {
			return port;
		}
	}
	return 0;
}

bool KadTestNetwork::AddNode(const Kademlia::CUInt128& id)
{
	const size_t index = m_nodes.size();
	if (index >= 254) {
		return false;
	}
	const uint32_t ip = NodeAddress(index);
	const uint16_t port = FreeUdpPort(ip);
	if (port == 0) {
		return false;
	}
	m_nodes.emplace_back(new Node{id, ip, port, NodeDataFolder(m_baseDir + '/' + FolderName(index)), nullptr});
	return true;
}

bool KadTestNetwork::WriteFiles(std::string& error)
{
	for (size_t i = 0; i < m_nodes.size(); ++i) {
		const Node& node = *m_nodes[i];
		std::vector<NodeContact> others;
		for (size_t j = 0; j < m_nodes.size(); ++j) {
			if (j != i) {
				const Node& other = *m_nodes[j];
				others.push_back(NodeContact{other.id, other.ip, other.port, other.port, 8});
			}
		}
		if (!node.folder.Create() || !node.folder.WriteKadId(node.id) || !node.folder.WriteContacts(others)) {
			error = "cannot write the files of " + node.folder.Path();
			return false;
		}
	}
	return true;
}

bool KadTestNetwork::Start(size_t index, Wait timeout, std::string& error)
{
	Node& node = *m_nodes[index];
	// The old process object, if there is one, is destroyed here and its child killed and reaped,
	// so the port and data folder are free before the new child is spawned below.
	node.process.reset(new KadNodeProcess(KadNodeLaunch{m_program, node.folder.Path(), DottedIp(node.ip), node.port,
		true, {}, std::string()}));
	if (!node.process->Start(error)) {
		return false;
	}
	if (!node.process->WaitReady(timeout)) {
		error = node.folder.Path() + ": no start-up lines; stderr: " + node.process->ErrorText();
		return false;
	}
	if (node.process->Port() != node.port || node.process->IdHex() != HexId(node.id)) {
		error = node.folder.Path() + ": started as port " + std::to_string(node.process->Port()) + " id "
			+ node.process->IdHex() + ", planned " + std::to_string(node.port) + " id " + HexId(node.id);
		return false;
	}
	return true;
}

bool KadTestNetwork::StartAll(Wait timeout, std::string& error)
{
	for (size_t i = 0; i < m_nodes.size(); ++i) {
		if (!m_nodes[i]->process || !m_nodes[i]->process->IsRunning()) {
			if (!Start(i, timeout, error)) {
				return false;
			}
		}
	}
	return true;
}

bool KadTestNetwork::WaitAllConnected(Wait timeout)
{
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	// Once a node has said it is connected it is not asked again, so the nodes need not all be
	// connected at the same moment.
	std::vector<bool> connected(m_nodes.size(), false);
	for (;;) {
		bool all = true;
		for (size_t i = 0; i < m_nodes.size(); ++i) {
			KadNodeProcess* process = m_nodes[i]->process.get();
			// A node that is not running and has not yet connected keeps all false, so the loop
			// goes on until the deadline.
			if (!connected[i] && process && process->IsRunning()) {
				connected[i] = process->Connected(Wait(5000)).value_or(false);
			}
			all = all && connected[i];
		}
		if (all) {
			return true;
		}
		// Tested only after a full round, so every node is asked at least once even with a zero
		// timeout.
		if (std::chrono::steady_clock::now() >= deadline) {
			return false;
		}
		std::this_thread::sleep_for(Wait(500));
	}
}

std::vector<int> KadTestNetwork::QuitAll(Wait timeout)
{
	// All nodes are told to quit before any is waited for, so they shut down side by side and
	// share the one timeout.
	for (auto& node : m_nodes) {
		if (node->process && node->process->IsRunning()) {
			node->process->SendLine("quit");
		}
	}
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	std::vector<int> statuses;
	for (auto& node : m_nodes) {
		if (!node->process) {
			statuses.push_back(-1);
			continue;
		}
		const auto left = std::chrono::duration_cast<Wait>(deadline - std::chrono::steady_clock::now());
		// With 5000 ms in total, a first node that takes 2000 ms leaves 3000 ms for the rest; once
		// the time is used up, the wait is 0 rather than negative.
		statuses.push_back(node->process->WaitExit(left.count() > 0 ? left : Wait(0)));
	}
	return statuses;
}

} // namespace kadnet
