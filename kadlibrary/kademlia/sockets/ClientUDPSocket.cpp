/*
 * Turns incoming client datagrams into Kad packets for the engine. OnPacketReceived hands the raw
 * bytes to ProcessDatagram, which deciphers them, chooses a path by the first plain byte and
 * inflates packed payloads into a buffer of its own. The engine is called inside the try block, so
 * a CKadException or std::exception thrown there also ends as a log line.
 */
#include "sockets/ClientUDPSocket.h"

#include "common/KadDebugLog.h"
#include "common/KadException.h"
#include "common/KadPlainText.h"
#include "sockets/EncryptedDatagramSocket.h"
#include "sockets/KadNodeSettings.h"
#include "sockets/KadPacketEntry.h"
#include "sockets/Packet.h"
#include "utils/NetworkFunctions.h"

#include <wx/debug.h>

#include <exception>
#include <vector>

#include <zlib.h>

CClientUDPSocket::CClientUDPSocket(const CKadIPV4Address& address, const CProxySettings* proxy,
	const CKadSocketContext& context)
	: CKadUDPSocket(wxT("Client UDP-Socket"), address, proxy, context)
{
	if (context.settings.IsUDPEnabled()) {
		wxMutexLocker lock(GetMutex());
		CreateSocket();
	}
}

void CClientUDPSocket::OnReceive(int errorCode)
{
	// The base class handles the event before the setting is read, so after UDP is switched off
	// the socket goes at the next receive event.
	CKadUDPSocket::OnReceive(errorCode);
	if (!Context().settings.IsUDPEnabled()) {
		DestroySocket();
	}
}

void CClientUDPSocket::OnPacketReceived(uint32 ip, uint16 port, byte* buffer, size_t length)
{
	wxCHECK_RET(length >= 2, wxT("Invalid packet."));
	try {
		ProcessDatagram(ip, port, buffer, length);
	} catch (const CKadException& e) {
		LogDropped(ip, port, length, e.what());
	} catch (const std::exception& e) {
		LogDropped(ip, port, length, wxString::FromUTF8(e.what()));
	}
}

void CClientUDPSocket::LogDropped(uint32 ip, uint16 port, size_t length, const wxString& why)
{
	CKadDebugLog::Write(KAD_LOG_DROPPED_DATAGRAM, [&] {
		return wxString::Format(wxT("%u bytes from %s dropped: %s"), unsigned(length), DottedIPAndPort(ip, port), why);
	});
}

uint32 CClientUDPSocket::InflateRoom(uint32 packedLength)
{
	// A 100-byte datagram may inflate to 100 * 10 + 298 = 1298 bytes.
	return packedLength * 10 + 298;
}

void CClientUDPSocket::ProcessDatagram(uint32 ip, uint16 port, byte* buffer, size_t length)
{
	const CKadNodeSettings& settings = Context().settings;
	byte* plain = nullptr;
	uint32 receiverVerifyKey = 0;
	uint32 senderVerifyKey = 0;
	const int n = CEncryptedDatagramSocket::DecryptReceivedClient(settings, buffer, int(length), ip,
		&plain, &receiverVerifyKey, &senderVerifyKey);
	if (n <= 0) {
		LogDropped(ip, port, length, wxT("nothing left once de-obfuscated"));
		return;
	}
	// Uses ip as it arrived, the same form DecryptReceivedClient derives the key from, not the
	// swapped hostOrderIP. A mismatch drops nothing here; the engine receives it as a flag.
	const bool validReceiverKey = settings.ComputeUdpVerifyKey(ip) == receiverVerifyKey;
	const uint32 senderKeyIP = settings.GetPublicIP();
	const uint32 hostOrderIP = SwapIP(ip);
	const uint32 size = uint32(n);

	switch (plain[0]) {
	case KAD_PROTOCOL:
		if (size < 2) {
			throw CKadPlainText(wxT("Kad packet too short"));
		}
		Context().engine.ProcessPacket(plain, size, hostOrderIP, port, validReceiverKey,
			senderVerifyKey, senderKeyIP);
		break;
	case KAD_PACKED_PROTOCOL: {
		if (size < 2) {
			throw CKadPlainText(wxT("Kad packet (compressed) too short"));
		}
		// The first two bytes travel uncompressed, so they get two bytes of extra room. For size
		// 100, zlib reads 98 bytes and may write 1298 into a buffer of 1300.
		std::vector<byte> inflated(size_t(InflateRoom(size)) + 2);
		// Capacity on the way in, actual inflated length on the way out; uncompress fails rather
		// than write past it.
		uLongf inflatedSize = InflateRoom(size);
		if (uncompress(inflated.data() + 2, &inflatedSize, plain + 2, size - 2) != Z_OK) {
			LogDropped(ip, port, length, wxT("packed payload corrupt or larger than allowed"));
			return;
		}
		inflated[0] = KAD_PROTOCOL;
		inflated[1] = plain[1];
		Context().engine.ProcessPacket(inflated.data(), uint32(inflatedSize) + 2, hostOrderIP, port,
			validReceiverKey, senderVerifyKey, senderKeyIP);
		break;
	}
	default:
		LogDropped(ip, port, length, wxString::Format(wxT("protocol 0x%02x is not Kad"), unsigned(plain[0])));
		break;
	}
}
