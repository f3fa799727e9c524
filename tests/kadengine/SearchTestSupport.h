#ifndef TESTS_KADENGINE_SEARCHTESTSUPPORT_H
#define TESTS_KADENGINE_SEARCHTESTSUPPORT_H

// The node around the searches: a real routing table (RoutingHarness), the
// real keyword hash, a send path that records every packet instead of
// sending it, and a search list host that records what is delivered. The
// search manager's registry is process-wide, so the fixture empties it.

#include "RoutingTestSupport.h"
#include "common/KadException.h"
#include "files/KadMemFile.h"
#include "kademlia/Kademlia.h"
#include "kademlia/Search.h"
#include "kademlia/SearchFile.h"
#include "kademlia/SearchHost.h"
#include "kademlia/SearchList.h"
#include "kademlia/SearchListHost.h"
#include "kademlia/SearchManager.h"
#include "net/KadUDPKey.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace searchtest {

using Kademlia::CContact;
using Kademlia::CSearch;
using Kademlia::CSearchManager;
using Kademlia::CUInt128;
using Kademlia::LookupContactList;
using routingtest::IP;
using routingtest::MakeID;
using routingtest::PublicIP;

struct SentPacket {
	uint8 opcode;
	uint32 ip;
	uint16 port;
	CKadUDPKey key;
	bool hasTarget;
	CUInt128 target;
	std::vector<byte> payload;
};

class RecordingSearchHost : public Kademlia::CSearchHost {
public:
	Kademlia::CRoutingZone* GetRoutingZone() override { return zone; }
	CUInt128 GetOwnKadID() const override { return ownID; }
	CUInt128 KeywordHash(const wxString& word) const override { return Kademlia::CKademlia::KeywordHash(word); }
	void SendKadPacket(const CKadMemFile& payload, uint8 opcode, uint32 ip, uint16 port,
		const CKadUDPKey& receiverKey, const CUInt128* targetID) override
	{
		if (failSendsTo == ip) {
			throw CIOFailureException(wxT("the send path failed"));
		}
		const byte* data = payload.GetBuffer();
		sent.push_back({opcode, ip, port, receiverKey, targetID != nullptr, targetID ? *targetID : CUInt128(),
			std::vector<byte>(data, data + payload.GetLength())});
	}
	void SetOwnIdLookupDone() override { ownIdLookupDone = true; }
	CSearchList* GetSearchList() override { return searchList; }

	// Sent packets with this opcode.
	std::vector<SentPacket> SentWith(uint8 opcode) const
	{
		std::vector<SentPacket> result;
		for (const SentPacket& packet : sent) {
			if (packet.opcode == opcode) {
				result.push_back(packet);
			}
		}
		return result;
	}

	Kademlia::CRoutingZone* zone = nullptr;
	CUInt128 ownID;
	CSearchList* searchList = nullptr;
	bool ownIdLookupDone = false;
	std::vector<SentPacket> sent;
	// Sending to this address throws.
	uint32 failSendsTo = 0;
};

struct DeliveredResult {
	uint32 searchID;
	wxString name;
	uint64 size;
	uint32 sources;
};

class RecordingListHost : public CSearchListHost {
public:
	bool IsKadRunning() const override { return running; }
	void DeliverSearchResult(const CSearchFile& file) override
	{
		delivered.push_back({file.GetSearchID(), file.GetFileName().GetPrintable(), file.GetFileSize(),
			file.GetSourceCount()});
		if (onDeliver) {
			onDeliver(file);
		}
	}

	void SearchEnded(uint32 searchID) override { ended.push_back(searchID); }

	bool running = true;
	std::vector<DeliveredResult> delivered;
	std::vector<uint32> ended;
	std::function<void(const CSearchFile&)> onDeliver;
};

const uint64 START_SECONDS = 5000000;
const CUInt128 OWN_ID = MakeID(0x80000000u, 0, 0, 1);

// A routing table and a search host on fake clocks; the registry is empty
// before and after every test.
class SearchFixture : public ::testing::Test {
protected:
	SearchFixture() : clocks(1000000, START_SECONDS), routing(OWN_ID)
	{
		routing.Create();
		host.zone = &routing.Root();
		host.ownID = OWN_ID;
		CSearchManager::EndAllSearches();
		CSearchManager::SetHost(&host);
	}

	~SearchFixture() override
	{
		CSearchManager::EndAllSearches();
		CSearchManager::SetHost(nullptr);
	}

	// A routing-table contact at this distance from target (routing keeps
	// distinct /24s per contact when n differs).
	CContact* AddContactNear(const CUInt128& target, const CUInt128& distance, unsigned n, uint8 version = 8,
		uint16 port = 4672)
	{
		const CUInt128 id = target ^ distance;
		EXPECT_TRUE(routing.AddPlain(id, PublicIP(n), port, version));
		return routing.Root().LookupContact(id);
	}

	// Five contacts anywhere in the table: enough candidates that a search
	// does not run out of them within a few service steps.
	void AddSomeContacts()
	{
		for (unsigned n = 0; n < 5; ++n) {
			AddContactNear(OWN_ID, MakeID(0x40000000u >> n, n, 0, 1), 600 + n);
		}
	}

	void AdvanceSeconds(uint64 seconds) { clocks.AdvanceSeconds(seconds); }

	platform::ScopedFakeClocks clocks;
	routingtest::RoutingHarness routing;
	RecordingSearchHost host;
};

// Stream form of an id, as packets carry it.
inline std::vector<byte> StreamBytes(const CUInt128& id)
{
	CKadMemFile file(16);
	file.WriteUInt128(id);
	return std::vector<byte>(file.GetBuffer(), file.GetBuffer() + 16);
}

inline std::vector<byte> Concat(std::initializer_list<std::vector<byte>> parts)
{
	std::vector<byte> result;
	for (const auto& part : parts) {
		result.insert(result.end(), part.begin(), part.end());
	}
	return result;
}

// An answer contact (owned by whoever receives the list).
inline std::unique_ptr<CContact> AnswerContact(const CUInt128& target, const CUInt128& distance, uint32 ip,
	uint16 port = 4672, uint8 version = 8)
{
	return std::unique_ptr<CContact>(
		new CContact(target ^ distance, target, ip, port, port, version, CKadUDPKey(), false));
}

} // namespace searchtest

#endif
