#include "sockets/Packet.h"

#include "files/KadMemFile.h"

#include <wx/debug.h>

#include <zlib.h>

#include <limits>

namespace {

// Room for the packed payload beyond its own size, as zlib may need it.
const uLong kPackRoom = 300;

// One level-9 deflate state per thread, reset between packets: setting one
// up and freeing it costs far more than packing a datagram. The output is
// the bytes compress2 gives at level 9.
class PacketDeflater {
public:
	PacketDeflater() : m_ready(deflateInit(&m_stream, Z_BEST_COMPRESSION) == Z_OK) {}
	~PacketDeflater()
	{
		if (m_ready) {
			deflateEnd(&m_stream);
		}
	}
	PacketDeflater(const PacketDeflater&) = delete;
	PacketDeflater& operator=(const PacketDeflater&) = delete;

	// Packs `size` bytes into `out`, which has `room` bytes; the packed
	// length, or 0 when zlib fails or the result does not fit.
	uLong Pack(const byte* in, uLong size, byte* out, uLong room)
	{
		const uLong most = std::numeric_limits<uInt>::max();
		if (!m_ready || size > most || room > most || deflateReset(&m_stream) != Z_OK) {
			return 0;
		}
		m_stream.next_in = const_cast<Bytef*>(in);
		m_stream.avail_in = uInt(size);
		m_stream.next_out = out;
		m_stream.avail_out = uInt(room);
		return deflate(&m_stream, Z_FINISH) == Z_STREAM_END ? m_stream.total_out : 0;
	}

private:
	z_stream m_stream{};
	bool m_ready;
};

} // namespace

bool IsPlainProtocolByte(uint8 value)
{
	switch (value) {
	case 0xA3:
	case 0xB2:
	case 0xC5:
	case PACKED_PROTOCOL:
	case KAD_PROTOCOL:
	case KAD_PACKED_PROTOCOL:
		return true;
	default:
		return false;
	}
}

CPacket::CPacket(const CKadMemFile& data, uint8 protocol, uint8 opcode)
	: m_header{protocol, opcode}
	, m_payload(data.GetBuffer(), data.GetBuffer() + data.GetLength())
{
}

const byte* CPacket::GetUDPHeader()
{
	wxASSERT(!m_bSplitted);
	return m_header;
}

void CPacket::PackPacket()
{
	wxASSERT(!m_bSplitted);
	thread_local PacketDeflater deflater;
	const uLong size = uLong(m_payload.size());
	std::vector<byte> packed(size + kPackRoom);
	const uLong packedSize = deflater.Pack(m_payload.data(), size, packed.data(), packed.size());
	if (packedSize == 0 || packedSize >= size) {
		return;
	}
	m_header[0] = (m_header[0] == KAD_PROTOCOL) ? KAD_PACKED_PROTOCOL : PACKED_PROTOCOL;
	// Exactly the packed bytes: a queued packet costs what the send queue counts.
	std::vector<byte>(packed.begin(), packed.begin() + packedSize).swap(m_payload);
	m_packed = true;
}
