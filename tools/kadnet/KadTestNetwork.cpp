#include "KadTestNetwork.h"

#include "KadIds.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace kadnet {

namespace {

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
	const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0) {
		return 0;
	}
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(ip);
	socklen_t length = sizeof(address);
	uint16_t port = 0;
	if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
		&& getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
		port = ntohs(address.sin_port);
	}
	close(fd);
	return port;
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
	std::vector<bool> connected(m_nodes.size(), false);
	for (;;) {
		bool all = true;
		for (size_t i = 0; i < m_nodes.size(); ++i) {
			KadNodeProcess* process = m_nodes[i]->process.get();
			if (!connected[i] && process && process->IsRunning()) {
				connected[i] = process->Connected(Wait(5000)).value_or(false);
			}
			all = all && connected[i];
		}
		if (all) {
			return true;
		}
		if (std::chrono::steady_clock::now() >= deadline) {
			return false;
		}
		std::this_thread::sleep_for(Wait(500));
	}
}

std::vector<int> KadTestNetwork::QuitAll(Wait timeout)
{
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
		statuses.push_back(node->process->WaitExit(left.count() > 0 ? left : Wait(0)));
	}
	return statuses;
}

} // namespace kadnet
