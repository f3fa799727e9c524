#ifndef TESTS_KADENGINE_INDEXTESTSUPPORT_H
#define TESTS_KADENGINE_INDEXTESTSUPPORT_H

// Stand-ins around the keyword and source index: a sender that records the
// answers, a reader that takes an answer apart again, and builders of
// published entries as the publish handlers make them.

#include "files/KadMemFile.h"
#include "kademlia/Entry.h"
#include "kademlia/KadTagIds.h"
#include "kademlia/KeyEntry.h"
#include "net/KadAnswerSender.h"
#include "net/KadUDPKey.h"
#include "sockets/KadUDPSocket.h"
#include "tags/Tag.h"
#include "utils/TickCount.h"
#include "utils/UInt128.h"

#include <malloc.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace indextest {

// Heap in use, as the allocator counts it; not measurable under the address
// sanitizer, which has a heap of its own.
#if defined(__SANITIZE_ADDRESS__)
const bool HEAP_MEASURABLE = false;
#else
const bool HEAP_MEASURABLE = true;
#endif

inline size_t HeapInUse()
{
	return mallinfo2().uordblks;
}

using Kademlia::CEntry;
using Kademlia::CKeyEntry;
using Kademlia::CUInt128;

struct SentAnswer {
	std::vector<byte> payload;
	uint8 opcode;
	uint32 ip;
	uint16 port;
	CKadUDPKey key;
	bool hasTarget;
};

// Grants room (no bound unless set) and spends it by the bytes sent.
class RecordingSender : public Kademlia::CKadAnswerSender {
public:
	void SendKadPacket(const CKadMemFile& payload, uint8 opcode, uint32 ip, uint16 port,
		const CKadUDPKey& receiverKey, const CUInt128* targetID) override
	{
		const byte* data = payload.GetBuffer();
		sent.push_back(SentAnswer{std::vector<byte>(data, data + payload.GetLength()), opcode, ip, port,
			receiverKey, targetID != nullptr});
		room -= std::min(room, KadWireBytes(payload.GetLength(), true));
	}

	uint32 AnswerRoom(uint32) const override { return room; }

	// The count field of each answer, in order.
	std::vector<int> Counts() const
	{
		std::vector<int> counts;
		for (const SentAnswer& answer : sent) {
			counts.push_back(answer.payload.size() >= 34 ? answer.payload[32] | (answer.payload[33] << 8) : -1);
		}
		return counts;
	}

	std::vector<SentAnswer> sent;
	uint32 room = std::numeric_limits<uint32>::max();
};

struct Result {
	CUInt128 id;
	std::vector<std::unique_ptr<CTag>> tags;

	const CTag* Tag(uint8 nameId) const
	{
		for (const auto& tag : tags) {
			if (Kademlia::KadTagName(*tag) == Kademlia::KadTagName(nameId)) {
				return tag.get();
			}
		}
		return nullptr;
	}
};

struct Answer {
	CUInt128 own;
	CUInt128 target;
	uint16 count = 0;
	std::vector<Result> results;
};

// Reads an answer payload completely; throws when it is malformed or has
// bytes left over.
inline Answer ParseAnswer(const SentAnswer& sent)
{
	CKadMemFile in(sent.payload.data(), uint32(sent.payload.size()));
	Answer answer;
	answer.own = in.ReadUInt128();
	answer.target = in.ReadUInt128();
	answer.count = in.ReadUInt16();
	for (uint16 i = 0; i < answer.count; ++i) {
		Result result;
		result.id = in.ReadUInt128();
		const uint8 tags = in.ReadUInt8();
		for (uint8 t = 0; t < tags; ++t) {
			result.tags.push_back(in.ReadTag(true));
		}
		answer.results.push_back(std::move(result));
	}
	if (in.GetAvailable() != 0) {
		throw std::string("bytes after the last result");
	}
	return answer;
}

// Every result of every answer, in order.
inline std::vector<Result> AllResults(const RecordingSender& sender)
{
	std::vector<Result> all;
	for (const SentAnswer& sent : sender.sent) {
		Answer answer = ParseAnswer(sent);
		for (Result& result : answer.results) {
			all.push_back(std::move(result));
		}
	}
	return all;
}

inline CUInt128 Id(uint32 low, uint32 high = 0)
{
	CUInt128 id(low);
	id.Set32BitChunk(0, high);
	return id;
}

// A keyword publish as the handler builds it: one name, size, publisher
// address, a day to live.
inline std::unique_ptr<CKeyEntry> KeywordPublish(const CUInt128& keyID, const CUInt128& fileID,
	const wxString& name, uint64 size, uint32 ip)
{
	std::unique_ptr<CKeyEntry> entry(new CKeyEntry());
	entry->m_uIP = ip;
	entry->m_uUDPPort = 4672;
	entry->m_uKeyID = keyID;
	entry->m_uSourceID = fileID;
	entry->m_uSize = size;
	entry->m_tLifetime = GetKadTimeSeconds() + 86400;
	entry->SetFileName(name);
	return entry;
}

// A source publish: the peer's address tags and five hours to live.
inline std::unique_ptr<CEntry> SourcePublish(const CUInt128& fileID, const CUInt128& sourceID, uint32 ip,
	uint16 tcpPort, uint16 udpPort, uint64 size = 1000)
{
	std::unique_ptr<CEntry> entry(new CEntry());
	entry->m_uIP = ip;
	entry->m_uTCPPort = tcpPort;
	entry->m_uUDPPort = udpPort;
	entry->m_uKeyID = fileID;
	entry->m_uSourceID = sourceID;
	entry->m_uSize = size;
	entry->m_tLifetime = GetKadTimeSeconds() + 18000;
	entry->AddTag(std::unique_ptr<CTag>(new CTagVarInt(Kademlia::TAG_ID_SOURCE_IP, ip)));
	entry->AddTag(std::unique_ptr<CTag>(new CTagVarInt(Kademlia::TAG_ID_SOURCE_TYPE, 1)));
	entry->AddTag(std::unique_ptr<CTag>(new CTagVarInt(Kademlia::TAG_ID_SOURCE_TCP_PORT, tcpPort)));
	entry->AddTag(std::unique_ptr<CTag>(new CTagVarInt(Kademlia::TAG_ID_SOURCE_UDP_PORT, udpPort)));
	return entry;
}

// A note: the publisher's address and one comment tag.
inline std::unique_ptr<CEntry> NotePublish(const CUInt128& fileID, const CUInt128& sourceID, uint32 ip,
	const wxString& comment)
{
	std::unique_ptr<CEntry> entry(new CEntry());
	entry->m_uIP = ip;
	entry->m_uUDPPort = 4672;
	entry->m_uKeyID = fileID;
	entry->m_uSourceID = sourceID;
	entry->SetFileName(wxT("note.txt"));
	entry->AddTag(std::unique_ptr<CTag>(new CTagString(wxString(wxT("\x36")), comment)));
	return entry;
}

inline uint32 IP(uint8 a, uint8 b, uint8 c, uint8 d)
{
	return (uint32(a) << 24) | (uint32(b) << 16) | (uint32(c) << 8) | d;
}

} // namespace indextest

#endif
