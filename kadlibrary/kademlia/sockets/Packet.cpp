#include "sockets/Packet.h"

#include "files/KadMemFile.h"

#include <wx/debug.h>

#include <zlib.h>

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
	const uLong size = uLong(m_payload.size());
	uLongf packedSize = size + 300;
	std::vector<byte> packed(packedSize);
	const int result = compress2(packed.data(), &packedSize, m_payload.data(), size, Z_BEST_COMPRESSION);
	if (result != Z_OK || packedSize >= size) {
		return;
	}
	m_header[0] = (m_header[0] == KAD_PROTOCOL) ? KAD_PACKED_PROTOCOL : PACKED_PROTOCOL;
	packed.resize(packedSize);
	m_payload.swap(packed);
	m_packed = true;
}
