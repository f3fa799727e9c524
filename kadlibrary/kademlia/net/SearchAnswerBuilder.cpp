/*
 * Packs search results into answer datagrams. The constructor writes the two IDs and a zero count,
 * Added appends one result at a time, and Send fills in the count, sends, and cuts the datagram
 * back to its header for the next batch. The searcher's room is read at construction and again
 * after each send; it decides whether a batch goes out early or the answer ends. Finish has to
 * follow the last Added, because a batch below the per-datagram limit is otherwise not sent.
 */
#include "net/SearchAnswerBuilder.h"

#include "common/KadDebugLog.h"
#include "net/KadAnswerSender.h"
#include "net/Opcodes.h"
#include "sockets/EncryptedDatagramSocket.h"
#include "sockets/KadUDPSocket.h"
#include "utils/NetworkFunctions.h"
#include "utils/UInt128.h"

#include <algorithm>

namespace Kademlia {

namespace {

// Own ID, target and the result count.
const uint32 HEADER_BYTES = 34;
// Two 16-byte IDs come first, so the count sits at 32 and its own two bytes make the header 34.
const uint32 COUNT_OFFSET = 32;
// What the wire adds to a payload at most.
const uint32 WIRE_OVERHEAD = KadWireBytes(0, true);
// A result's ID and its tag count.
const uint32 SMALLEST_RESULT_BYTES = 17;

wxString Searcher(uint32 ip, uint16 port)
{
	return wxT("search answer to ") + DottedIPAndPort(SwapIP(ip), port);
}

} // namespace

const uint32 CSearchAnswerBuilder::MAX_PAYLOAD_BYTES = KAD_DATAGRAM_MAX_BYTES - WIRE_OVERHEAD;

bool CSearchAnswerBuilder::HasRoom(const CKadAnswerSender& sender, uint32 ip, uint16 port)
{
	return Admits(sender.AnswerRoom(ip), ip, port);
}

bool CSearchAnswerBuilder::Admits(uint32 room, uint32 ip, uint16 port)
{
	if (room >= WIRE_OVERHEAD + HEADER_BYTES + SMALLEST_RESULT_BYTES) {
		return true;
	}
	CKadDebugLog::Write(KAD_LOG_REPLY_BUDGET, [&] {
		return Searcher(ip, port)
			+ wxString::Format(wxT(": the searcher's reply budget holds %u bytes, not answered"), unsigned(room));
	});
	return false;
}

CSearchAnswerBuilder::CSearchAnswerBuilder(CKadAnswerSender& sender, uint32 resultsPerDatagram, const CUInt128& ownID,
	const CUInt128& target, uint32 ip, uint16 port, const CKadUDPKey& key)
	: m_sender(sender)
	, m_resultsPerDatagram(resultsPerDatagram)
	, m_datagram(16 * 1024)
	, m_room(sender.AnswerRoom(ip))
	, m_ip(ip)
	, m_port(port)
	, m_key(key)
{
	if (!Admits(m_room, ip, port)) {
		m_full = true;
		return;
	}
	m_datagram.WriteUInt128(ownID);
	m_datagram.WriteUInt128(target);
	m_datagram.WriteUInt16(0);
}

uint32 CSearchAnswerBuilder::PayloadRoom() const
{
	// The comparison keeps the unsigned subtraction from wrapping: a room no larger than the
	// overhead gives 0.
	return std::min(MAX_PAYLOAD_BYTES, m_room > WIRE_OVERHEAD ? m_room - WIRE_OVERHEAD : 0);
}

void CSearchAnswerBuilder::Added()
{
	// The result buffer is emptied before any return, or a refused result would stay in front of
	// the next one.
	const uint32 size = m_result.GetLength();
	m_result.SetLength(0);
	m_result.Seek(0);
	if (m_full) {
		return;
	}
	// Judged against the fixed maximum, not the room, so the builder does not become full and
	// later, smaller results still go out.
	if (HEADER_BYTES + size > MAX_PAYLOAD_BYTES) {
		CKadDebugLog::Write(KAD_LOG_OVERSIZED, [&] {
			return Searcher(m_ip, m_port)
				+ wxString::Format(wxT(": a result of %u bytes does not fit in a datagram, left out"), unsigned(size));
		});
		return;
	}
	// Send reads the room anew, so the check below works with what is left after this datagram.
	if (m_count > 0 && m_datagram.GetLength() + size > PayloadRoom()) {
		Send();
	}
	// With a payload room of 100 bytes, a result of 70 ends the answer, since 34 + 70 = 104.
	if (HEADER_BYTES + size > PayloadRoom()) {
		m_full = true;
		CKadDebugLog::Write(KAD_LOG_REPLY_BUDGET, [&] {
			return Searcher(m_ip, m_port)
				+ wxString::Format(wxT(": cut after %u results, the searcher's reply budget is spent"),
					unsigned(m_taken));
		});
		return;
	}
	m_datagram.Seek(0, wxFromEnd);
	m_datagram.Write(m_result.GetBuffer(), size);
	++m_taken;
	if (++m_count == m_resultsPerDatagram) {
		Send();
	}
}

void CSearchAnswerBuilder::Finish()
{
	if (m_count > 0) {
		Send();
	}
}

void CSearchAnswerBuilder::Send()
{
	m_datagram.Seek(COUNT_OFFSET);
	m_datagram.WriteUInt16(uint16(m_count));
	m_sender.SendKadPacket(m_datagram, KADEMLIA2_SEARCH_ANSWER, m_ip, m_port, m_key, nullptr);
	// Own ID and target stay for the next batch; the old count stays too until the next Send
	// overwrites it.
	m_datagram.SetLength(HEADER_BYTES);
	m_datagram.Seek(HEADER_BYTES);
	m_count = 0;
	m_room = m_sender.AnswerRoom(m_ip);
}

} // namespace Kademlia
