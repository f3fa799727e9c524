#ifndef KAD_NET_SEARCHPUBLISHHANDLERS_H
#define KAD_NET_SEARCHPUBLISHHANDLERS_H

// Kademlia::CSearchPublishHandlers: the UDP listener's handlers of the
// search, publish and notes opcodes. As a storage node it takes other
// nodes' keyword, source and notes publishes into the index (answering
// 0x4B) and answers their searches from it (0x3B, sent by the index); a
// search whose sender has no reply room for an answer is dropped before it
// is read further. As a searching node it hands keyword answers to the
// search with their target, but only answers from an address and port that
// search sent a keyword request to.
//
// Every count and length of a datagram is checked against the bytes left
// before it is used, and the tag list of a published entry is cut when read
// so that the entry can always be written again (no tag count above 255).
// A bad datagram throws (CKadPlainText or the reader's exceptions); entries
// already stored by it stay.
//
// One object serves every run of the node; what it uses of the running node
// comes through its context. Engine thread only.

#include "net/KadSearchPublishHandler.h"
#include "utils/UInt128.h"

#include <wx/string.h>

#include <functional>

class CFileDataIO;
class CKadUDPKey;

namespace Kademlia {

class CIndexed;
class CKadSearchAnswers;
class CKadFirewallTester;

struct CSearchPublishContext {
	// The running node's index; null (or unset) while it has none, and then
	// searches and publishes are ignored.
	std::function<CIndexed*()> index;
	// The running node's Kad ID, the centre of what it stores; required
	// whenever index gives an index.
	std::function<CUInt128()> ownKadID;
	// Publishes are ignored while the node is UDP-firewalled; null means not.
	CKadFirewallTester* firewallTester = nullptr;
	// Required.
	CKadSearchAnswers* searches = nullptr;
};

class CSearchPublishHandlers : public CKadSearchPublishHandler {
public:
	explicit CSearchPublishHandlers(const CSearchPublishContext& context);

	void ProcessSearchPublishPacket(CKademliaUDPListener& listener, uint8 opcode, const byte* data,
		uint32 length, uint32 ip, uint16 port, bool validReceiverKey, const CKadUDPKey& senderKey) override;

	// The most significant 32 bits of (own ID XOR target) above this: too
	// far for this node to store, unless the publisher is on the LAN.
	static const uint32 PUBLISH_DISTANCE_LIMIT = 0x1000000;

private:
	struct CRequest;

	void HandleKeywordSearchRequest(CRequest& request);
	void HandleSourceSearchRequest(CRequest& request);
	void HandleNotesSearchRequest(CRequest& request);
	void ProcessSearchResponse(CRequest& request);
	void HandleKad2SearchAnswer(CRequest& request);
	void ProcessSearchNotesResponse(CRequest& request);
	void HandleKeywordPublishRequest(CRequest& request);
	void HandleSourcePublishRequest(CRequest& request);
	void HandleNotesPublishRequest(CRequest& request);
	void ProcessPublishResponse(CRequest& request);
	void Process2PublishResponse(CRequest& request);

	// The results of an answer after its target; keywordAnswer: delivered
	// only when the search asked the sender. handler names the wrong-size
	// text.
	void ReadSearchResults(CRequest& request, const CUInt128& target, bool keywordAnswer, const wxChar* handler);
	// Null when there is no index, or when the searcher has no room for an
	// answer (logged).
	CIndexed* AnsweringIndex(const CRequest& request) const;
	// Null when publishes are not taken now; reads the target otherwise
	// (nothing stored when it is too far).
	CIndexed* PublishTarget(CRequest& request, CUInt128& target);
	void SendPublishAnswer(CRequest& request, const CUInt128& target, uint8 load);

	CSearchPublishContext m_context;
};

} // namespace Kademlia

#endif
