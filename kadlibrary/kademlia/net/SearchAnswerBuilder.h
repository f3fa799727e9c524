#ifndef KAD_NET_SEARCHANSWERBUILDER_H
#define KAD_NET_SEARCHANSWERBUILDER_H

// Kademlia::CSearchAnswerBuilder: the 0x3B answers to one search request.
// The caller writes each result (its ID and tag list) into Packet(), then
// calls Added; Finish sends what is left. Results are gathered into
// datagrams of at most the given number of results and MAX_PAYLOAD_BYTES
// (so that the whole datagram, obfuscated, fits what a node reads), each
// with the own ID, the target and its own count, and no further than the
// sender lets the searcher have (CKadAnswerSender::AnswerRoom). The room is
// asked first: a searcher without room for the smallest answer gets none
// and the builder is full from the start, so that the caller writes no
// result. A result too large for a datagram of its own is left out; one that
// would pass the searcher's room ends the answer. Each leaves a line in the
// debug log. Addresses host byte order. Engine thread only.

#include "files/KadMemFile.h"
#include "net/KadUDPKey.h"

namespace Kademlia {

class CKadAnswerSender;
class CUInt128;

class CSearchAnswerBuilder {
public:
	static const uint32 MAX_PAYLOAD_BYTES;

	// Whether the sender lets ip have the smallest answer (one result without
	// tags); logs the refusal otherwise.
	static bool HasRoom(const CKadAnswerSender& sender, uint32 ip, uint16 port);

	CSearchAnswerBuilder(CKadAnswerSender& sender, uint32 resultsPerDatagram, const CUInt128& ownID,
		const CUInt128& target, uint32 ip, uint16 port, const CKadUDPKey& key);

	// Where the next result is written.
	CFileDataIO& Packet() { return m_result; }
	// Takes the result written into Packet().
	void Added();
	void Finish();

	// Once full, results are no longer taken: the caller stops writing them.
	bool IsFull() const { return m_full; }

private:
	static bool Admits(uint32 room, uint32 ip, uint16 port);
	// Payload bytes the next datagram may have.
	uint32 PayloadRoom() const;
	void Send();

	CKadAnswerSender& m_sender;
	const uint32 m_resultsPerDatagram;
	CKadMemFile m_datagram;
	CKadMemFile m_result;
	// What the searcher may still have, asked again after each datagram.
	uint32 m_room;
	uint32 m_count = 0;
	uint32 m_taken = 0;
	bool m_full = false;
	const uint32 m_ip;
	const uint16 m_port;
	const CKadUDPKey m_key;
};

} // namespace Kademlia

#endif
