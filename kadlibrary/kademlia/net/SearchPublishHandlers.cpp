/*
 * Decodes search and publish datagrams and connects them to the index and the running searches.
 * ProcessSearchPublishPacket wraps the datagram in a CRequest, whose stream position the helpers
 * share, so fields must be read in wire order. Search requests go through AnsweringIndex and are
 * answered by the index through a CListenerAnswerSender; publishes go through PublishTarget,
 * become entries, and are confirmed by SendPublishAnswer. Search answers end in ReadSearchResults,
 * which hands each result to the context's searches. A null from either gate function means the
 * request is dropped without a reply.
 */
#include "net/SearchPublishHandlers.h"

#include "common/Format.h"
#include "common/KadPlainText.h"
#include "files/KadMemFile.h"
#include "kademlia/Entry.h"
#include "kademlia/Indexed.h"
#include "kademlia/KadTagIds.h"
#include "kademlia/KeyEntry.h"
#include "net/KadAnswerSender.h"
#include "net/KadFirewallTester.h"
#include "net/KadSearchAnswers.h"
#include "net/KadUDPKey.h"
#include "net/KademliaUDPListener.h"
#include "net/Opcodes.h"
#include "net/PacketHandlerErrors.h"
#include "net/SearchAnswerBuilder.h"
#include "net/SearchExpressionReader.h"
#include "tags/Tag.h"
#include "utils/NetworkFunctions.h"
#include "utils/TickCount.h"

#include <wx/debug.h>

#include <memory>

namespace Kademlia {

namespace {

// Seconds a published keyword entry and source are kept.
const uint64 KEYWORD_LIFETIME = 86400;
// 18000 seconds are five hours, against 24 hours for a keyword entry.
const uint64 SOURCE_LIFETIME = 18000;

// A result or published file: its ID and its tag count.
const uint64 MIN_RECORD_BYTES = 16 + 1;

// Tags an entry may keep in its list so that it can always be written with
// a one-byte count: keyword entries are written with their name, size and
// publish-information tags besides the list, notes with name and size.
const size_t KEYWORD_LIST_TAGS = 252;
// 253 list tags plus name and size make 255, the largest one-byte count; a keyword entry has three
// tags outside its list, hence 252.
const size_t NOTES_LIST_TAGS = 253;
// Sources are written with their size besides the list, which also holds
// up to four tags of their own (IP, source type, TCP and UDP port).
const size_t SOURCE_OTHER_TAGS = 250;

// The option bit of a publish answer that asks for an acknowledgement.
const uint8 PUBLISH_ANSWER_ACK_WANTED = 0x01;

// Minimum remaining lengths of the answers that check it.
const uint32 MIN_SEARCH_ANSWER = 37;
// Just the target ID; the load behind it may be absent.
const uint32 MIN_PUBLISH_ANSWER = 16;

// Handler names for the WrongSize and Unrequested errors. They give the listener as the class,
// although the handlers are members of CSearchPublishHandlers.
const wxChar* const kSearchResponse = wxT("Kademlia::CKademliaUDPListener::ProcessSearchResponse");
const wxChar* const kKad2SearchAnswer = wxT("Kademlia::CKademliaUDPListener::HandleKad2SearchAnswer");
const wxChar* const kSearchNotesResponse = wxT("Kademlia::CKademliaUDPListener::ProcessSearchNotesResponse");
const wxChar* const kKeywordPublish = wxT("Kademlia::CKademliaUDPListener::HandleKeywordPublishRequest");
const wxChar* const kSourcePublish = wxT("Kademlia::CKademliaUDPListener::HandleSourcePublishRequest");
const wxChar* const kNotesPublish = wxT("Kademlia::CKademliaUDPListener::HandleNotesPublishRequest");
const wxChar* const kPublishResponse = wxT("Kademlia::CKademliaUDPListener::ProcessPublishResponse");
const wxChar* const kPublish2Response = wxT("Kademlia::CKademliaUDPListener::Process2PublishResponse");

// Who published the entry, from where, and under which key.
void SetPublisher(CEntry& entry, uint32 ip, uint16 port, const CUInt128& key, const CUInt128& source)
{
	entry.m_uIP = ip;
	entry.m_uUDPPort = port;
	entry.m_uKeyID = key;
	entry.m_uSourceID = source;
}

// The tags of a published keyword entry or note: the first name and the
// first size become the entry's (a note's size only from an integer tag,
// a keyword entry's also from an 8-byte bsob), the others join its list
// while it has fewer than listTags.
void TakePublishedTags(CFileDataIO& in, uint8 count, CEntry& entry, size_t listTags, bool bsobSize)
{
	// Tags beyond the list limit are still read and then freed, because the next record of the
	// datagram starts right after them.
	for (uint8 t = 0; t < count; ++t) {
		std::unique_ptr<CTag> tag = in.ReadTag(true);
		if (entry.TakeNameTag(*tag) || entry.TakePublishedSizeTag(*tag, bsobSize)) {
			continue;
		}
		if (entry.GetTagList().size() < listTags) {
			entry.AddTag(std::move(tag));
		}
	}
}

// The tags of one answer entry, freed in every case.
struct CTagListHolder {
	CTagListHolder() = default;
	CTagListHolder(const CTagListHolder&) = delete;
	CTagListHolder& operator=(const CTagListHolder&) = delete;
	// The list holds raw pointers, so this also covers a ReadTag that throws halfway through an
	// entry. Whoever is given the list must not keep its pointers past the holder's life.
	~CTagListHolder() { FreeTagPtrList(tags); }
	TagPtrList tags;
};

// The index sends its answers through the listener.
class CListenerAnswerSender : public CKadAnswerSender {
public:
	explicit CListenerAnswerSender(CKademliaUDPListener& listener) : m_listener(listener) {}

	void SendKadPacket(const CKadMemFile& payload, uint8 opcode, uint32 ip, uint16 port,
		const CKadUDPKey& receiverKey, const CUInt128* targetID) override
	{
		m_listener.SendKadPacket(payload, opcode, ip, port, receiverKey, targetID);
	}

	uint32 AnswerRoom(uint32 ip) const override { return m_listener.ReplyRoom(ip); }

private:
	CKademliaUDPListener& m_listener;
};

} // namespace

// One received datagram being handled.
struct CSearchPublishHandlers::CRequest {
	CRequest(CKademliaUDPListener& listener, const byte* data, uint32 length, uint32 ip, uint16 port,
		const CKadUDPKey& senderKey)
		: listener(listener), in(data, length), length(length), ip(ip), port(port), senderKey(senderKey)
	{
	}

	uint64 Left() const { return in.GetAvailable(); }

	// A count of items of at least minBytes each that the rest must hold.
	void CheckCount(uint64 count, uint64 minBytes, const wxChar* handler) const
	{
		// The 64-bit product cannot overflow: a 16-bit count of 65535 times 17 is 1114095. Three
		// records need at least 51 bytes, so 50 left throws. This is only a lower bound; longer
		// records can still run out of data while being read.
		if (count * minBytes > Left()) {
			throw WrongSize(length, handler);
		}
	}

	uint8 ReadTagCount(const wxChar* handler)
	{
		// The count is checked here before a caller loops over it or reserves space for it.
		const uint8 count = in.ReadUInt8();
		CheckCount(count, CTag::MIN_KAD_FORM_BYTES, handler);
		return count;
	}

	CKademliaUDPListener& listener;
	CKadMemFile in;
	const uint32 length;
	const uint32 ip; // host byte order
	const uint16 port;
	// Only a reference, so a CRequest must not outlive the packet call that created it.
	const CKadUDPKey& senderKey;
};

// The context is copied, but the firewall tester and the searches are plain pointers in it and
// have to outlive this object.
CSearchPublishHandlers::CSearchPublishHandlers(const CSearchPublishContext& context)
	: m_context(context)
{
}

void CSearchPublishHandlers::ProcessSearchPublishPacket(CKademliaUDPListener& listener, uint8 opcode,
	const byte* data, uint32 length, uint32 ip, uint16 port, bool /*validReceiverKey*/, const CKadUDPKey& senderKey)
{
	// Null data becomes an empty datagram whatever length says, so the stream always gets a valid
	// pointer and a handler fails on missing bytes instead.
	static const byte empty = 0;
	CRequest request(listener, data ? data : &empty, data ? length : 0, ip, port, senderKey);
	switch (opcode) {
	case KADEMLIA2_KEYWORD_SEARCH_REQUEST:
		HandleKeywordSearchRequest(request);
		break;
	case KADEMLIA2_SOURCE_SEARCH_REQUEST:
		HandleSourceSearchRequest(request);
		break;
	case KADEMLIA2_NOTES_SEARCH_REQUEST:
		HandleNotesSearchRequest(request);
		break;
	case KADEMLIA_SEARCH_ANSWER:
		ProcessSearchResponse(request);
		break;
	case KADEMLIA2_SEARCH_ANSWER:
		HandleKad2SearchAnswer(request);
		break;
	case KADEMLIA2_NOTES_SEARCH_ANSWER:
		ProcessSearchNotesResponse(request);
		break;
	case KADEMLIA2_KEYWORD_PUBLISH_REQUEST:
		HandleKeywordPublishRequest(request);
		break;
	case KADEMLIA2_SOURCE_PUBLISH_REQUEST:
		HandleSourcePublishRequest(request);
		break;
	case KADEMLIA2_NOTES_PUBLISH_REQUEST:
		HandleNotesPublishRequest(request);
		break;
	case KADEMLIA_PUBLISH_ANSWER:
		ProcessPublishResponse(request);
		break;
	case KADEMLIA2_PUBLISH_ANSWER:
		Process2PublishResponse(request);
		break;
	default:
		// The listener routes only the opcodes above here.
		wxFAIL_MSG(wxT("CSearchPublishHandlers: opcode not handled here"));
		break;
	}
}

CIndexed* CSearchPublishHandlers::AnsweringIndex(const CRequest& request) const
{
	// Asked for with each request and not stored, since the index can change or go away between
	// runs of the node. The room check comes after it, so nothing is logged about a searcher while
	// there is no index.
	CIndexed* index = m_context.index ? m_context.index() : nullptr;
	if (index == nullptr
		|| !CSearchAnswerBuilder::HasRoom(CListenerAnswerSender(request.listener), request.ip, request.port)) {
		return nullptr;
	}
	return index;
}

void CSearchPublishHandlers::HandleKeywordSearchRequest(CRequest& request)
{
	CIndexed* index = AnsweringIndex(request);
	if (!index) {
		return;
	}
	const CUInt128 keywordID = request.in.ReadUInt128();
	const uint16 start = request.in.ReadUInt16();
	std::unique_ptr<CSearchTerm> tree;
	// The top bit says that an expression follows, the lower 15 bits are the start position:
	// 0x800A means an expression and start 10. Without the bit the tree stays null and the bytes
	// behind are not looked at.
	if (start & 0x8000) {
		tree = CreateSearchExpressionTree(request.in);
		if (!tree) {
			throw CKadPlainText(wxT("Invalid search expression"));
		}
	}
	CListenerAnswerSender sender(request.listener);
	// The tree and the sender stay owned here and are destroyed when this handler returns, so the
	// index can use them only during the call.
	index->SendValidKeywordResult(sender, keywordID, tree.get(), request.ip, request.port, start & 0x7FFF,
		request.senderKey);
}

void CSearchPublishHandlers::HandleSourceSearchRequest(CRequest& request)
{
	CIndexed* index = AnsweringIndex(request);
	if (!index) {
		return;
	}
	const CUInt128 fileID = request.in.ReadUInt128();
	const uint16 start = request.in.ReadUInt16();
	const uint64 size = request.in.ReadUInt64();
	CListenerAnswerSender sender(request.listener);
	// The top bit of start is masked off here too, but no expression is read for it: 0x8005 simply
	// starts at 5.
	index->AnswerSourceSearch(sender, fileID, request.ip, request.port, start & 0x7FFF, size, request.senderKey);
}

void CSearchPublishHandlers::HandleNotesSearchRequest(CRequest& request)
{
	CIndexed* index = AnsweringIndex(request);
	if (!index) {
		return;
	}
	const CUInt128 fileID = request.in.ReadUInt128();
	// This request has no start position; the size follows the file ID directly.
	const uint64 size = request.in.ReadUInt64();
	CListenerAnswerSender sender(request.listener);
	index->AnswerNotesSearch(sender, fileID, request.ip, request.port, size, request.senderKey);
}

void CSearchPublishHandlers::ProcessSearchResponse(CRequest& request)
{
	if (request.length < MIN_SEARCH_ANSWER) {
		throw WrongSize(request.length, kSearchResponse);
	}
	const CUInt128 target = request.in.ReadUInt128();
	// The target comes first in this answer, with no node ID before it. Passing true has the
	// sender checked for each result.
	ReadSearchResults(request, target, true, kSearchResponse);
}

void CSearchPublishHandlers::HandleKad2SearchAnswer(CRequest& request)
{
	// Read only to move past it: the sender is recognised by address and port, not by the ID it
	// states.
	request.in.ReadUInt128(); // the answering node's ID
	const CUInt128 target = request.in.ReadUInt128();
	ReadSearchResults(request, target, true, kKad2SearchAnswer);
}

void CSearchPublishHandlers::ProcessSearchNotesResponse(CRequest& request)
{
	if (request.length < MIN_SEARCH_ANSWER) {
		throw WrongSize(request.length, kSearchNotesResponse);
	}
	// Notes answers are matched to a tracked request here, which is why ReadSearchResults is
	// called with false and does not ask for an expected responder. The length check goes first,
	// so a datagram that is too short does not touch the tracked requests.
	if (!request.listener.TakeTrackedRequest(request.ip, KADEMLIA_NOTES_SEARCH_REQUEST)) {
		throw Unrequested(request.length, kSearchNotesResponse);
	}
	const CUInt128 target = request.in.ReadUInt128();
	ReadSearchResults(request, target, false, kSearchNotesResponse);
}

void CSearchPublishHandlers::ReadSearchResults(CRequest& request, const CUInt128& target, bool keywordAnswer,
	const wxChar* handler)
{
	const uint16 count = request.in.ReadUInt16();
	request.CheckCount(count, MIN_RECORD_BYTES, handler);
	// Results are delivered one by one, so those before a malformed one have already reached the
	// search when the exception leaves.
	for (uint16 i = 0; i < count; ++i) {
		const CUInt128 answerID = request.in.ReadUInt128();
		CTagListHolder holder;
		const uint8 tagCount = request.ReadTagCount(handler);
		// With the space reserved, push_back need not allocate, so a tag given up by release()
		// cannot be lost before the holder has it.
		holder.tags.reserve(tagCount);
		// The tags are read even if the result will not be delivered, since the next result begins
		// behind them.
		for (uint8 t = 0; t < tagCount; ++t) {
			holder.tags.push_back(request.in.ReadTag(true).release());
		}
		// Asked again per result: a delivered result may end the search.
		if (!keywordAnswer || m_context.searches->ExpectsKeywordAnswer(target, request.ip, request.port)) {
			m_context.searches->HandleResult(target, answerID, holder.tags, request.ip);
		}
	}
}

CIndexed* CSearchPublishHandlers::PublishTarget(CRequest& request, CUInt128& target)
{
	// Both checks come before the first read, so a publish that is not taken now is dropped
	// without parsing, and target keeps the value the caller gave it.
	if (m_context.firewallTester && m_context.firewallTester->IsFirewalledUDP()) {
		return nullptr;
	}
	CIndexed* index = m_context.index ? m_context.index() : nullptr;
	if (!index) {
		return nullptr;
	}
	target = request.in.ReadUInt128();
	const CUInt128 distance = m_context.ownKadID() ^ target;
	// A smaller XOR means closer. If own ID and target agree in their first 8 bits, the top chunk
	// is at most 0x00FFFFFF and passes; 0x01000000 still passes, 0x01000001 does not. The address
	// is swapped because the request holds it in host order.
	if (distance.Get32BitChunk(0) > PUBLISH_DISTANCE_LIMIT && !IsPrivateIP(SwapIP(request.ip))) {
		return nullptr;
	}
	return index;
}

void CSearchPublishHandlers::SendPublishAnswer(CRequest& request, const CUInt128& target, uint8 load)
{
	// 16 bytes of target and one of load.
	CKadMemFile answer(17);
	answer.WriteUInt128(target);
	answer.WriteUInt8(load);
	request.listener.SendKadPacket(answer, KADEMLIA2_PUBLISH_ANSWER, request.ip, request.port, request.senderKey,
		nullptr);
}

void CSearchPublishHandlers::HandleKeywordPublishRequest(CRequest& request)
{
	CUInt128 keywordID;
	CIndexed* index = PublishTarget(request, keywordID);
	if (!index) {
		return;
	}
	const uint16 count = request.in.ReadUInt16();
	request.CheckCount(count, MIN_RECORD_BYTES, kKeywordPublish);
	// Taken once, so all entries of the datagram expire together.
	const uint64 now = GetKadTimeSeconds();
	uint8 load = 0;
	for (uint16 i = 0; i < count; ++i) {
		const CUInt128 fileID = request.in.ReadUInt128();
		std::unique_ptr<CKeyEntry> entry(new CKeyEntry);
		// For a keyword entry the file ID takes the place of the source ID.
		SetPublisher(*entry, request.ip, request.port, keywordID, fileID);
		entry->m_tLifetime = now + KEYWORD_LIFETIME;
		const uint8 tagCount = request.ReadTagCount(kKeywordPublish);
		TakePublishedTags(request.in, tagCount, *entry, KEYWORD_LIST_TAGS, true);
		// A refused entry is freed here.
		index->AddKeyword(keywordID, entry, fileID, load);
	}
	// Sent once for the whole datagram, even if it held no entries or some were refused. The load
	// is what the last AddKeyword left in it, or 0 if there was none.
	SendPublishAnswer(request, keywordID, load);
}

void CSearchPublishHandlers::HandleSourcePublishRequest(CRequest& request)
{
	CUInt128 fileID;
	CIndexed* index = PublishTarget(request, fileID);
	if (!index) {
		return;
	}
	const CUInt128 sourceID = request.in.ReadUInt128();
	std::unique_ptr<CEntry> entry(new CEntry);
	SetPublisher(*entry, request.ip, request.port, fileID, sourceID);
	entry->m_tLifetime = GetKadTimeSeconds() + SOURCE_LIFETIME;
	// These flags make the first usable tag of a kind count; later ones of that kind are read and
	// dropped.
	bool sourceType = false;
	bool udpPortTaken = false;
	size_t otherTags = 0;
	const uint8 tagCount = request.ReadTagCount(kSourcePublish);
	for (uint8 t = 0; t < tagCount; ++t) {
		std::unique_ptr<CTag> tag = request.in.ReadTag(true);
		if (tag->HasOneByteName(TAG_ID_SOURCE_TYPE)) {
			if (!sourceType) {
				sourceType = true;
				// The IP tag carries the address the datagram came from and goes into the list
				// just before the source type.
				entry->AddTag(std::unique_ptr<CTag>(new CTagVarInt(TAG_ID_SOURCE_IP, entry->m_uIP)));
				entry->AddTag(std::move(tag));
			}
		} else if (entry->TakePublishedSizeTag(*tag, true)) {
			// The entry's own field, not a list tag.
		} else if (tag->HasOneByteName(TAG_ID_SOURCE_TCP_PORT)) {
			if (entry->m_uTCPPort == 0) {
				entry->m_uTCPPort = uint16(tag->GetInt());
				entry->AddTag(std::move(tag));
			}
		} else if (tag->HasOneByteName(TAG_ID_SOURCE_UDP_PORT)) {
			// A UDP port tag that is 0 or not an integer is passed over, so a later usable one can
			// still be taken; otherwise the port the datagram came from stands.
			if (!udpPortTaken && tag->IsInt() && tag->GetInt() != 0) {
				udpPortTaken = true;
				entry->m_uUDPPort = uint16(tag->GetInt());
				entry->AddTag(std::move(tag));
			}
		} else if (otherTags < SOURCE_OTHER_TAGS) {
			// Only tags that no branch above claims count towards this limit; from the 251st on
			// they are read and freed.
			++otherTags;
			entry->AddTag(std::move(tag));
		}
	}
	if (!udpPortTaken) {
		// SetPublisher stored the sending port in m_uUDPPort, so the list gets a UDP port tag even
		// when the publisher named none.
		entry->AddTag(std::unique_ptr<CTag>(new CTagVarInt(TAG_ID_SOURCE_UDP_PORT, entry->m_uUDPPort)));
	}
	uint8 load = 0;
	// A source without a type tag never reaches the index. It gets no answer, and neither does one
	// the index refuses; the entry is then freed on return.
	if (sourceType && index->AddSources(fileID, sourceID, entry, load)) {
		SendPublishAnswer(request, fileID, load);
	}
}

void CSearchPublishHandlers::HandleNotesPublishRequest(CRequest& request)
{
	CUInt128 fileID;
	CIndexed* index = PublishTarget(request, fileID);
	if (!index) {
		return;
	}
	const CUInt128 sourceID = request.in.ReadUInt128();
	std::unique_ptr<CEntry> entry(new CEntry);
	SetPublisher(*entry, request.ip, request.port, fileID, sourceID);
	const uint8 tagCount = request.ReadTagCount(kNotesPublish);
	// The tags are read in full before the index is asked, so a truncated note throws and is not
	// stored.
	TakePublishedTags(request.in, tagCount, *entry, NOTES_LIST_TAGS, false);
	uint8 load = 0;
	// As with sources, and unlike keywords, a refusal is met with silence.
	if (index->AddNotes(fileID, sourceID, entry, load)) {
		SendPublishAnswer(request, fileID, load);
	}
}

void CSearchPublishHandlers::ProcessPublishResponse(CRequest& request)
{
	// Checked before the tracked request is looked up, so a truncated answer does not use it up.
	if (request.length < MIN_PUBLISH_ANSWER) {
		throw WrongSize(request.length, kPublishResponse);
	}
	if (!request.listener.TakeTrackedRequest(request.ip, KADEMLIA_PUBLISH_REQUEST)) {
		throw Unrequested(request.length, kPublishResponse);
	}
	// Target and optional load. No search of this node publishes, so no
	// search counts publish answers.
	request.in.ReadUInt128();
}

void CSearchPublishHandlers::Process2PublishResponse(CRequest& request)
{
	CKademliaUDPListener& listener = request.listener;
	// The lookups stop at the first kind that is found, so one answer settles at most one request.
	// If a keyword and a source publish to the same address are both tracked, the keyword one goes
	// first.
	if (!listener.TakeTrackedRequest(request.ip, KADEMLIA2_KEYWORD_PUBLISH_REQUEST)
		&& !listener.TakeTrackedRequest(request.ip, KADEMLIA2_SOURCE_PUBLISH_REQUEST)
		&& !listener.TakeTrackedRequest(request.ip, KADEMLIA2_NOTES_PUBLISH_REQUEST)) {
		throw Unrequested(request.length, kPublish2Response);
	}
	// Target and load; no search of this node counts them (see above).
	request.in.ReadUInt128();
	// The load is mandatory in this answer: with only the 16 bytes of the target, this read
	// throws.
	request.in.ReadUInt8();
	// The options byte is optional, and an answer ending after the load is complete.
	if (request.Left() >= 1) {
		const uint8 options = request.in.ReadUInt8();
		// Only the lowest bit is tested, so 0x03 asks for an acknowledgement and 0x02 does not.
		// Without a sender key none is sent, even if asked for.
		if ((options & PUBLISH_ANSWER_ACK_WANTED) && !request.senderKey.IsEmpty()) {
			listener.SendEmptyPacket(KADEMLIA2_PUBLISH_ANSWER_ACK, request.ip, request.port, request.senderKey, nullptr);
		}
	}
}

} // namespace Kademlia
