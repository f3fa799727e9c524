// Feeds hostile datagrams to the Kad UDP listener's entry point, on a node
// with a real routing table and preferences. Every answer opcode finds a
// matching request, so the answer handlers read their payloads too. A bad
// datagram must end in a Kad exception, never in a crash, an overflow or a
// huge allocation.
//
// Input: byte 0 picks the sender (low 3 bits), the receiver-key flag (bit 3)
// and a LAN sender (bit 4: 10.0.0.x, whose publishes are stored whatever
// their distance); the rest is the datagram from the protocol byte on.

#include "ListenerNode.h"

#include "common/KadAssert.h"
#include "common/KadException.h"
#include "kademlia/Preferences.h"
#include "net/KadSearchAnswers.h"
#include "net/Opcodes.h"
#include "tags/Tag.h"

#include <memory>

using namespace Kademlia;

namespace {

// Every other target feeds the firewall test.
class HalfFirewallCheckTargets : public listenertest::FakeSearches {
public:
	bool IsFirewallCheckTarget(const CUInt128& target) const override { return target.GetBitNumber(127) != 0; }
};

// Every sender was asked; results are looked at as a search would.
class Answers : public CKadSearchAnswers {
public:
	bool ExpectsKeywordAnswer(const CUInt128&, uint32, uint16) const override { return true; }
	void HandleResult(const CUInt128&, const CUInt128&, const TagPtrList& tags, uint32) override
	{
		for (const CTag* tag : tags) {
			seen += tag->GetName().length();
		}
	}
	size_t seen = 0;
};

// One node for the whole run; what its stand-ins record is dropped after
// every input.
struct Node {
	Node()
	{
		thePrefs::Load(wxString());
		node.peers.everyoneAsked = true;
		node.tester.verified = true;
		node.tester.started = true;
		node.Start(1000000, 100000, &socket);
		node.context.searches = &searches;
		// No data folder: the index reads and writes no files. The listener
		// is made again, with the searches above.
		node.AddSearchPublish(answers);
	}

	void Forget()
	{
		node.peers.requests.clear();
		node.tester.offered.clear();
		node.tester.results.clear();
		searches.delivered.clear();
		node.routing->hellos.sent.clear();
		node.routing->lookups.targets.clear();
	}

	listenertest::CountingSocket socket;
	HalfFirewallCheckTargets searches;
	Answers answers;
	listenertest::ListenerNode node;
};

const uint8 kRequests[] = {KADEMLIA2_BOOTSTRAP_REQUEST, KADEMLIA2_HELLO_REQUEST, KADEMLIA2_HELLO_ANSWER,
	KADEMLIA2_LOOKUP_REQUEST, KADEMLIA_FIND_BUDDY_REQUEST, KADEMLIA2_PING, KADEMLIA_NOTES_SEARCH_REQUEST,
	KADEMLIA_PUBLISH_REQUEST, KADEMLIA2_KEYWORD_PUBLISH_REQUEST, KADEMLIA2_SOURCE_PUBLISH_REQUEST,
	KADEMLIA2_NOTES_PUBLISH_REQUEST};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static Node* node = [] {
		InstallKadAssertHandler();
		return new Node();
	}();
	if (size < 1) {
		return 0;
	}
	// Public addresses 11.0.0.1 to 11.0.0.8, or LAN ones 10.0.0.1 to 10.0.0.8.
	const uint32 ip = ((data[0] & 0x10) ? (10u << 24) : (11u << 24)) | ((data[0] & 0x07u) + 1);
	const bool validKey = (data[0] & 0x08) != 0;
	// A minute apart: the flood limits never refuse, the requests stay live.
	node->node.clocks->AdvanceMs(60000);
	node->node.clocks->AdvanceSeconds(60);
	for (uint8 opcode : kRequests) {
		node->node.listener->TrackOutgoingRequest(ip, opcode);
	}
	try {
		node->node.listener->ProcessPacket(data + 1, uint32(size - 1), ip, 4672, validKey,
			CKadUDPKey(0x55, 0x0100000B));
	} catch (const CKadException&) {
	}
	node->Forget();
	return 0;
}
