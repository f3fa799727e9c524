#include "sockets/KadUDPSocket.h"

#include "sockets/EncryptedDatagramSocket.h"
#include "sockets/KadNodeSettings.h"
#include "sockets/KadPeerBans.h"
#include "sockets/Packet.h"
#include "sockets/ThrottledSocketQueue.h"
#include "utils/TickCount.h"
#include "utils/UInt128.h"

#include <wx/debug.h>

#include <cstring>

namespace {

const uint32 MAX_QUEUE_TIME_MS = 30000;
const uint32 RECEIVE_BUFFER_SIZE = 16384;

} // namespace

CKadUDPSocket::CKadUDPSocket(const wxString& name, const CKadIPV4Address& address,
	const CProxySettings* proxy, const CKadSocketContext& context)
	: m_name(name)
	, m_addr(address)
	, m_proxy(proxy)
	, m_context(context)
	, m_receiveBuffer(RECEIVE_BUFFER_SIZE)
{
}

CKadUDPSocket::~CKadUDPSocket()
{
	{
		wxMutexLocker sendLock(m_context.throttler.GetSendLocker());
		m_context.throttler.RemoveSocket(this);
	}
	wxMutexLocker lock(m_mutex);
	DestroySocketLocked();
	m_queue.clear();
}

std::unique_ptr<CEncryptedDatagramSocket> CKadUDPSocket::NewDatagramSocket(
	const CKadIPV4Address& address, const CProxySettings* proxy)
{
	return std::make_unique<CEncryptedDatagramSocket>(address, proxy);
}

void CKadUDPSocket::CreateSocket()
{
	wxCHECK_RET(!m_socket, wxT("Socket already opened."));

	std::unique_ptr<CEncryptedDatagramSocket> socket = NewDatagramSocket(m_addr, m_proxy);
	socket->SetClientData(this);
	socket->SetEventHandler(m_context.host, m_id);
	socket->SetNotify(wxSOCKET_INPUT_FLAG | wxSOCKET_OUTPUT_FLAG | wxSOCKET_LOST_FLAG);
	socket->Notify(true);
	if (!socket->IsOk()) {
		socket->Notify(false);
		socket->Close();
		return;
	}
	if (m_addr.Service() == 0) {
		// Re-creating the socket later must bind the same port.
		m_addr.Service(socket->GetLocalPort());
	}
	m_socket = std::move(socket);
	m_busy = false;
}

void CKadUDPSocket::DestroySocket()
{
	wxMutexLocker lock(m_mutex);
	DestroySocketLocked();
}

void CKadUDPSocket::DestroySocketLocked()
{
	if (m_socket) {
		m_socket->Notify(false);
		m_socket->Close();
		m_socket.reset();
	}
}

bool CKadUDPSocket::IsOk()
{
	wxMutexLocker lock(m_mutex);
	return m_socket && m_socket->IsOk();
}

void CKadUDPSocket::SendPacket(std::unique_ptr<CPacket> packet, uint32 ip, uint16 port,
	const Kademlia::CUInt128* targetID, uint32 receiverVerifyKey)
{
	wxCHECK_RET(packet, wxT("Invalid packet."));
	if (port == 0 || ip == 0) {
		return; // the packet is freed here
	}

	QueuedDatagram entry;
	entry.packet = std::move(packet);
	entry.time = uint32(GetTickCountMs());
	entry.ip = ip;
	entry.port = port;
	entry.obfuscate = targetID != nullptr || receiverVerifyKey != 0;
	entry.kad = true;
	entry.receiverVerifyKey = receiverVerifyKey;
	if (targetID) {
		targetID->StoreCryptValue(entry.targetID);
	} else {
		std::memset(entry.targetID, 0, sizeof(entry.targetID));
	}

	{
		wxMutexLocker lock(m_mutex);
		if (!m_socket || !m_socket->IsOk()) {
			return; // closed: the packet is freed here
		}
		m_queue.push_back(std::move(entry));
	}
	m_context.throttler.QueueControlSocket(this);
}

std::vector<byte> CKadUDPSocket::BuildDatagram(QueuedDatagram& entry)
{
	CPacket& packet = *entry.packet;
	const byte* header = packet.GetUDPHeader();
	std::vector<byte> datagram;
	datagram.reserve(2 + packet.GetPacketSize());
	datagram.insert(datagram.end(), header, header + 2);
	datagram.insert(datagram.end(), packet.GetDataBuffer(), packet.GetDataBuffer() + packet.GetPacketSize());

	if (entry.obfuscate && (m_context.settings.GetPublicIP() != 0 || entry.kad)) {
		const uint32 senderVerifyKey = entry.kad ? m_context.settings.ComputeUdpVerifyKey(entry.ip) : 0;
		CEncryptedDatagramSocket::EncryptSendClient(m_context.settings, datagram, entry.targetID,
			entry.kad, entry.receiverVerifyKey, senderVerifyKey);
	}
	return datagram;
}

SentBytes CKadUDPSocket::SendQueued(uint32 maxBytes, uint32 /*minFragment*/)
{
	wxMutexLocker lock(m_mutex);
	uint32 sent = 0;
	while (!m_queue.empty() && !m_busy && sent < maxBytes) {
		QueuedDatagram& entry = m_queue.front();
		if (uint32(GetTickCountMs()) - entry.time >= MAX_QUEUE_TIME_MS) {
			m_queue.pop_front();
			continue;
		}
		const std::vector<byte> datagram = BuildDatagram(entry);
		if (!SendTo(datagram, entry.ip, entry.port)) {
			break; // would block: the entry stays first
		}
		sent += uint32(datagram.size());
		m_queue.pop_front();
	}
	if (!m_busy && !m_queue.empty()) {
		m_context.throttler.QueueControlSocket(this);
	}
	return SentBytes{true, 0, sent};
}

bool CKadUDPSocket::SendTo(const std::vector<byte>& datagram, uint32 ip, uint16 port)
{
	if (!m_socket || !m_socket->IsOk()) {
		return true; // no socket: dropped as if sent
	}
	m_busy = false;
	CKadIPV4Address address;
	address.Hostname(ip);
	address.Service(port);
	m_socket->SendTo(address, datagram.data(), uint32(datagram.size()));
	if (m_socket->Error() && m_socket->LastError() == wxSOCKET_WOULDBLOCK) {
		m_busy = true;
		return false;
	}
	return true;
}

void CKadUDPSocket::OnSend(int errorCode)
{
	if (errorCode != 0) {
		return;
	}
	wxMutexLocker lock(m_mutex);
	m_busy = false;
	if (!m_queue.empty()) {
		m_context.throttler.QueueControlSocket(this);
	}
}

void CKadUDPSocket::OnReceive(int errorCode)
{
	m_mutex.Lock();
	if (errorCode != 0 || !m_socket || !m_socket->IsOk()) {
		DestroySocketLocked();
		CreateSocket();
		m_mutex.Unlock();
		return;
	}

	CKadIPV4Address from;
	m_socket->RecvFrom(from, m_receiveBuffer.data(), RECEIVE_BUFFER_SIZE);
	const uint32 count = m_socket->LastCount();
	const bool failed = m_socket->Error();
	const int error = failed ? int(m_socket->LastError()) : 0;
	m_mutex.Unlock();

	const uint32 ip = from.GetIP();
	const uint16 port = from.Service();

	if (failed) {
		OnReceiveFailed(error, ip, port);
	} else if (count >= 2 && ip != 0 && port != 0 && !m_context.bans.IsBanned(ip)) {
		OnPacketReceived(ip, port, m_receiveBuffer.data(), count);
	}
	WatchInputAgain();
}

void CKadUDPSocket::WatchInputAgain()
{
	wxMutexLocker lock(m_mutex);
	if (m_socket) {
		m_socket->WatchInputAgain();
	}
}

void CKadUDPSocket::OnReceiveFailed(int /*errorCode*/, uint32 /*ip*/, uint16 /*port*/)
{
}

void CKadUDPSocket::OnLost(int /*errorCode*/)
{
	wxMutexLocker lock(m_mutex);
	DestroySocketLocked();
	CreateSocket();
}
