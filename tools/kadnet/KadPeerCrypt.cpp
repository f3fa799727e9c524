/*
 * Plays one Kad peer at the crypt layer, with the same socket code working in both directions.
 * Opening a datagram records the verify key its sender gave, and sealing uses the last key
 * recorded. A peer therefore has to open something from the node before what it seals can carry
 * that key.
 */
#include "KadPeerCrypt.h"

#include "sockets/EncryptedDatagramSocket.h"
#include "sockets/KadNodeSettings.h"

#include <arpa/inet.h>

namespace kadnet {

namespace {

// Our side's settings: our ID, crypt layer on, and a fixed key of ours.
class PeerSettings : public CKadNodeSettings {
public:
	explicit PeerSettings(const Kademlia::CUInt128& id) : m_id(id) {}

	bool IsUDPEnabled() const override { return true; }
	uint16 GetMaxUpload() const override { return 0; }
	bool IsClientCryptLayerSupported() const override { return true; }
	uint32 GetPublicIP() const override { return 0; }
	CMD4Hash GetUserHash() const override { return CMD4Hash(); }
	bool HasKadPreferences() const override { return true; }
	Kademlia::CUInt128 GetKadID() const override { return m_id; }
	uint32 ComputeUdpVerifyKey(uint32) const override { return 0x5EED5EEDu; }

private:
	Kademlia::CUInt128 m_id;
};

} // namespace

Bytes KadPeerCrypt::Open(const Bytes& datagram, uint32_t fromIp)
{
	Bytes buffer = datagram;
	byte* payload = nullptr;
	uint32 receiverKey = 0;
	uint32 senderKey = 0;
	const int length = CEncryptedDatagramSocket::DecryptReceivedClient(PeerSettings(m_id), buffer.data(),
		int(buffer.size()), htonl(fromIp), &payload, &receiverKey, &senderKey);
	// Zero means that no key came with this datagram, so one learnt earlier is kept.
	if (senderKey != 0) {
		m_nodeKey = senderKey;
	}
	return Bytes(payload, payload + length);
}

// EncryptSendClient rewrites the copied buffer in place. The 0 given to ComputeUdpVerifyKey has no
// effect, since PeerSettings ignores that argument.
Bytes KadPeerCrypt::Seal(const Bytes& plain, const Kademlia::CUInt128& nodeId) const
{
	std::vector<byte> buffer(plain.begin(), plain.end());
	byte id[16];
	nodeId.StoreCryptValue(id);
	const PeerSettings settings(m_id);
	CEncryptedDatagramSocket::EncryptSendClient(settings, buffer, id, true, m_nodeKey,
		settings.ComputeUdpVerifyKey(0));
	return Bytes(buffer.begin(), buffer.end());
}

} // namespace kadnet
