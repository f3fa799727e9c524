#include "sockets/KadUDPSocket.h"

#include "common/KadDebugLog.h"
#include "sockets/EncryptedDatagramSocket.h"
#include "sockets/KadNodeSettings.h"
#include "sockets/KadPeerBans.h"
#include "sockets/Packet.h"
#include "sockets/ThrottleBudget.h"
#include "sockets/ThrottledSocketQueue.h"
#include "utils/NetworkFunctions.h"
#include "utils/TickCount.h"
#include "utils/UInt128.h"

#include <wx/debug.h>

#include <algorithm>
#include <cstring>

namespace {

// Serves twice: as the age at which a waiting datagram is dropped, and as the stretch of sending
// time the queue may hold.
const uint32 MAX_QUEUE_TIME_MS = 30000;
// The queue may always hold this much, however low the upload rate.
const uint64 MIN_QUEUE_BYTES = 64 * 1024;

void LogDroppedSend(const char* topic, const CPacket& packet, uint32 ip, uint16 port, const wxChar* why)
{
	CKadDebugLog::Write(topic, [&] {
		return wxString::Format(wxT("opcode 0x%02x, %u bytes, to %s: %s"), unsigned(packet.GetOpCode()),
			unsigned(packet.GetPacketSize()), DottedIPAndPort(ip, port), why);
	});
}

const char* const kQueueFull = "send queue full";

} // namespace

uint32 KadWireBytes(uint32 payloadBytes, bool obfuscated)
{
	return 2 + payloadBytes + (obfuscated ? CEncryptedDatagramSocket::KAD_FORM_OVERHEAD : 0);
}

CKadUDPSocket::CKadUDPSocket(const wxString& name, const CKadIPV4Address& address,
	const CProxySettings* proxy, const CKadSocketContext& context)
	: m_name(name)
	, m_addr(address)
	, m_proxy(proxy)
	, m_context(context)
	, m_receiveBuffer(KAD_DATAGRAM_MAX_BYTES)
{
}

CKadUDPSocket::~CKadUDPSocket()
{
	{
		// The throttler must forget this object before the socket and queues go. Its lock is
		// released before m_mutex is taken, so the two are not held together here.
		wxMutexLocker sendLock(m_context.throttler.GetSendLocker());
		m_context.throttler.RemoveSocket(this);
	}
	wxMutexLocker lock(m_mutex);
	DestroySocketLocked();
	m_normal.clear();
	m_strangers.clear();
}

std::unique_ptr<CEncryptedDatagramSocket> CKadUDPSocket::NewDatagramSocket(
	const CKadIPV4Address& address, const CProxySettings* proxy)
{
	return std::make_unique<CEncryptedDatagramSocket>(address, proxy);
}

// Takes no lock itself; OnReceive and OnLost call it with m_mutex held. Any earlier socket must
// have been destroyed first.
void CKadUDPSocket::CreateSocket()
{
	wxCHECK_RET(!m_socket, wxT("Socket already opened."));

	std::unique_ptr<CEncryptedDatagramSocket> socket = NewDatagramSocket(m_addr, m_proxy);
	socket->SetClientData(this);
	socket->SetEventHandler(m_context.host, m_id);
	socket->SetNotify(wxSOCKET_INPUT_FLAG | wxSOCKET_OUTPUT_FLAG | wxSOCKET_LOST_FLAG);
	socket->Notify(true);
	// On failure m_socket stays null, and SendPacket then refuses new datagrams.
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
	// A flag left over from the old socket would halt SendQueued, with no output event due from
	// the new one to clear it.
	m_busy = false;
}

void CKadUDPSocket::DestroySocket()
{
	wxMutexLocker lock(m_mutex);
	DestroySocketLocked();
}

// The caller holds m_mutex. The queues are left alone, so waiting datagrams can still go out
// through a socket created later.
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

uint64 CKadUDPSocket::GetQueueLimit() const
{
	return QueueLimitAt(CThrottleBudget::RateFor(m_context.settings.GetMaxUpload()));
}

uint64 CKadUDPSocket::QueueLimitAt(uint64 rate)
{
	// At 10240 bytes per second the limit is 10240 * 30000 / 1000 = 307200 bytes; at 2184 or less
	// the floor of 65536 applies.
	return std::max(MIN_QUEUE_BYTES, rate * MAX_QUEUE_TIME_MS / 1000);
}

uint64 CKadUDPSocket::GetQueuedBytes()
{
	wxMutexLocker lock(m_mutex);
	return m_queuedBytes;
}

bool CKadUDPSocket::IsBacklogged()
{
	const uint64 rate = CThrottleBudget::RateFor(m_context.settings.GetMaxUpload());
	wxMutexLocker lock(m_mutex);
	// Backlogged means that half the memory allowance is used, or that more payload waits than one
	// second can send. The first count includes the overhead of each entry, the second does not.
	return m_queuedBytes > QueueLimitAt(rate) / 2 || m_queuedPacketBytes > rate;
}

// Takes back exactly what SendPacket added. The entry must still own its packet, so this comes
// before the pop.
void CKadUDPSocket::Uncount(const QueuedDatagram& entry)
{
	m_queuedBytes -= Cost(entry);
	m_queuedPacketBytes -= entry.packet->GetPacketSize();
}

// Counting the overhead keeps a great many tiny datagrams from using far more memory than their
// payload suggests.
uint64 CKadUDPSocket::Cost(const QueuedDatagram& entry)
{
	// The entry, its list node and the packet with its payload.
	return sizeof(QueuedDatagram) + 2 * sizeof(void*) + sizeof(CPacket) + entry.packet->GetPacketSize();
}

// The caller holds m_mutex. A stranger's datagram pushes nothing out. A normal one removes
// strangers from the newest back until it fits, and is refused if they run out first; those
// already removed stay dropped.
bool CKadUDPSocket::MakeRoom(uint64 cost, KadSendPriority priority)
{
	const uint64 limit = GetQueueLimit();
	while (m_queuedBytes + cost > limit) {
		if (priority == KadSendPriority::Stranger || m_strangers.empty()) {
			return false;
		}
		// This refers into the queue, so logging and counting must be finished before pop_back.
		const QueuedDatagram& newest = m_strangers.back();
		LogDroppedSend(kQueueFull, *newest.packet, newest.ip, newest.port,
			wxT("a stranger's datagram dropped to make room"));
		Uncount(newest);
		m_strangers.pop_back();
	}
	return true;
}

bool CKadUDPSocket::SendPacket(std::unique_ptr<CPacket> packet, uint32 ip, uint16 port,
	const Kademlia::CUInt128* targetID, uint32 receiverVerifyKey, KadSendPriority priority)
{
	wxCHECK_MSG(packet, false, wxT("Invalid packet."));
	if (port == 0 || ip == 0) {
		return false; // the packet is freed here
	}
	const bool obfuscate = targetID != nullptr || receiverVerifyKey != 0;
	// The size on the wire counts, because that is what the receiver's buffer must hold.
	if (KadWireBytes(packet->GetPacketSize(), obfuscate) > KAD_DATAGRAM_MAX_BYTES) {
		LogDroppedSend(KAD_LOG_OVERSIZED, *packet, ip, port, wxT("larger than a node reads, not sent"));
		return false;
	}

	QueuedDatagram entry;
	entry.packet = std::move(packet);
	entry.time = uint32(GetTickCountMs());
	entry.ip = ip;
	entry.port = port;
	entry.obfuscate = obfuscate;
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
			return false; // closed: the packet is freed here
		}
		const uint64 cost = Cost(entry);
		if (!MakeRoom(cost, priority)) {
			LogDroppedSend(kQueueFull, *entry.packet, ip, port, wxT("not sent"));
			return false;
		}
		// Both counts are raised while entry still owns its packet; push_back moves it away.
		m_queuedBytes += cost;
		m_queuedPacketBytes += entry.packet->GetPacketSize();
		(priority == KadSendPriority::Stranger ? m_strangers : m_normal).push_back(std::move(entry));
	}
	m_context.throttler.QueueControlSocket(this);
	return true;
}

// The caller holds m_mutex. Strangers get a turn only while no normal datagram waits.
CKadUDPSocket::Queue* CKadUDPSocket::NextQueue()
{
	if (!m_normal.empty()) {
		return &m_normal;
	}
	return m_strangers.empty() ? nullptr : &m_strangers;
}

void CKadUDPSocket::PopFront(Queue& queue)
{
	Uncount(queue.front());
	queue.pop_front();
}

// The bytes go into a new vector and the entry stays queued, so a datagram whose send blocked is
// built again at the next try.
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
		// When no key can be made the vector is left as it was and the datagram goes out plain.
		CEncryptedDatagramSocket::EncryptSendClient(m_context.settings, datagram, entry.targetID,
			entry.kad, entry.receiverVerifyKey, senderVerifyKey);
	}
	return datagram;
}

SentBytes CKadUDPSocket::SendQueued(uint32 maxBytes, uint32 /*minFragment*/)
{
	wxMutexLocker lock(m_mutex);
	uint32 sent = 0;
	Queue* queue = nullptr;
	// The budget is tested before a datagram, not against its size, so the last one may overrun
	// it: with 100 bytes allowed, two datagrams of 80 are sent, 160 in all.
	while (!m_busy && sent < maxBytes && (queue = NextQueue()) != nullptr) {
		QueuedDatagram& entry = queue->front();
		// Unsigned 32-bit subtraction keeps the age right when the counter wraps: queued at
		// 0xFFFFFF00 and looked at when it shows 0x100, the age is 512 ms.
		if (uint32(GetTickCountMs()) - entry.time >= MAX_QUEUE_TIME_MS) {
			LogDroppedSend("send expired", *entry.packet, entry.ip, entry.port, wxT("waited too long, not sent"));
			PopFront(*queue);
			continue;
		}
		const std::vector<byte> datagram = BuildDatagram(entry);
		if (!SendTo(datagram, entry.ip, entry.port)) {
			break; // would block: the entry stays first
		}
		sent += uint32(datagram.size());
		PopFront(*queue);
	}
	// Entries left over by the budget need another turn. After a block OnSend registers instead,
	// so the throttler is not asked to retry a full socket.
	if (!m_busy && NextQueue() != nullptr) {
		m_context.throttler.QueueControlSocket(this);
	}
	return SentBytes{true, 0, sent};
}

// The result tells whether the entry is finished with, not whether it was delivered. It is false
// only when the send would block; after any other error it is true, so that a refused datagram
// does not hold up those behind it.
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
	if (m_socket->Error()) {
		if (m_socket->LastError() == wxSOCKET_WOULDBLOCK) {
			m_busy = true;
			return false;
		}
		CKadDebugLog::Write("send error", [&] {
			return wxString::Format(wxT("%u bytes to %s: the socket refused them (error %d)"),
				unsigned(datagram.size()), DottedIPAndPort(ip, port), int(m_socket->LastError()));
		});
	}
	return true;
}

void CKadUDPSocket::OnSend(int errorCode)
{
	if (errorCode != 0) {
		return;
	}
	wxMutexLocker lock(m_mutex);
	// SendQueued left without registering when it blocked, so the remaining entries need it done
	// here.
	m_busy = false;
	if (NextQueue() != nullptr) {
		m_context.throttler.QueueControlSocket(this);
	}
}

void CKadUDPSocket::OnReceive(int errorCode)
{
	{
		wxMutexLocker lock(m_mutex);
		if (errorCode != 0 || !m_socket || !m_socket->IsOk()) {
			// Both steps stay under one lock: SendQueued running in between would find no socket,
			// and SendTo would count the waiting datagrams as sent.
			DestroySocketLocked();
			CreateSocket();
			return;
		}
	}
	// Everything queued is read now, not one datagram per notification, so
	// a delayed wake-up does not overflow the kernel's buffer; the batch
	// bound lets other events run between batches.
	uint32 bytes = 0;
	// ReceiveOne stands last in the condition, so nothing more is taken from the socket once a
	// bound is reached.
	for (uint32 n = 0; n < KAD_RECEIVE_BATCH && bytes < KAD_RECEIVE_BATCH_BYTES && ReceiveOne(bytes); ++n) {
	}
	// Needed whichever bound ended the batch, as input is reported once per request.
	WatchInputAgain();
}

// False means the socket is empty or gone and ends the batch. A datagram that was dropped still
// gives true, so one bad datagram does not hold up the rest.
bool CKadUDPSocket::ReceiveOne(uint32& read)
{
	uint32 ip = 0;
	uint16 port = 0;
	uint32 count = 0;
	int error = 0;
	{
		// Held for the read only, so that handling a datagram can call SendPacket, which takes the
		// same mutex. The buffer is used after the release, so two calls must not overlap.
		wxMutexLocker lock(m_mutex);
		if (!m_socket || !m_socket->IsOk()) {
			return false;
		}
		m_socket->RecvFrom(ip, port, m_receiveBuffer.data(), KAD_DATAGRAM_MAX_BYTES);
		if (m_socket->Error()) {
			error = int(m_socket->LastError());
			if (error == wxSOCKET_WOULDBLOCK || error == wxSOCKET_INVSOCK) {
				return false; // nothing more queued
			}
		}
		count = m_socket->LastCount();
	}
	read += count;

	if (error != 0) {
		OnReceiveFailed(error, ip, port);
	} else if (count < 2 || ip == 0 || port == 0) {
		CKadDebugLog::Write(KAD_LOG_DROPPED_DATAGRAM, [&] {
			return wxString::Format(wxT("%u bytes from %s: too short or no sender, dropped"), unsigned(count),
				DottedIPAndPort(ip, port));
		});
	} else if (m_context.bans.IsBanned(ip)) {
		CKadDebugLog::Write("banned sender", [&] {
			return wxString::Format(wxT("%u bytes from %s: the sender is banned, dropped"), unsigned(count),
				DottedIPAndPort(ip, port));
		});
	} else {
		OnPacketReceived(ip, port, m_receiveBuffer.data(), count);
	}
	return true;
}

void CKadUDPSocket::WatchInputAgain()
{
	wxMutexLocker lock(m_mutex);
	// Handling the batch may have closed or replaced the socket, so it is looked at afresh.
	if (m_socket) {
		m_socket->WatchInputAgain();
	}
}

void CKadUDPSocket::OnReceiveFailed(int /*errorCode*/, uint32 /*ip*/, uint16 /*port*/)
{
}

void CKadUDPSocket::OnLost(int /*errorCode*/)
{
	// One lock covers both steps for the same reason as in OnReceive.
	wxMutexLocker lock(m_mutex);
	DestroySocketLocked();
	CreateSocket();
}
