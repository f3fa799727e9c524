// Search answers come in datagrams that a node can read: at most so many
// results and so many bytes each, and no further than the searcher may get.

#include "files/KadMemFile.h"
#include "net/KadAnswerSender.h"
#include "net/KadUDPKey.h"
#include "net/Opcodes.h"
#include "net/SearchAnswerBuilder.h"
#include "sockets/KadUDPSocket.h"
#include "utils/UInt128.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

using Kademlia::CSearchAnswerBuilder;
using Kademlia::CUInt128;

namespace {

const CUInt128 kOwnID(0x1111u);
const CUInt128 kTarget(0x2222u);
const uint32 kSearcher = 0x5D000001;

// Keeps every answer; spends the room it grants by the bytes sent.
class Sender : public Kademlia::CKadAnswerSender {
public:
	struct Answer {
		CUInt128 ownID;
		CUInt128 target;
		uint16 count;
		std::vector<uint32> results; // the number each result carries
		uint32 payloadBytes;
	};

	void SendKadPacket(const CKadMemFile& payload, uint8 opcode, uint32 ip, uint16, const CKadUDPKey&,
		const CUInt128*) override
	{
		EXPECT_EQ(opcode, Kademlia::KADEMLIA2_SEARCH_ANSWER);
		EXPECT_EQ(ip, kSearcher);
		CKadMemFile in(payload.GetBuffer(), payload.GetLength());
		Answer answer;
		answer.ownID = in.ReadUInt128();
		answer.target = in.ReadUInt128();
		answer.count = in.ReadUInt16();
		answer.payloadBytes = payload.GetLength();
		while (in.GetAvailable() > 0) {
			const uint32 number = in.ReadUInt32();
			in.Seek(in.ReadUInt32(), wxFromCurrent);
			answer.results.push_back(number);
		}
		answers.push_back(answer);
		room -= std::min(room, KadWireBytes(payload.GetLength(), false));
	}

	uint32 AnswerRoom(uint32) const override { return room; }

	std::vector<Answer> answers;
	uint32 room = std::numeric_limits<uint32>::max();
};

// Results of the given sizes, numbered from 0; a size of 8 or more bytes.
void AddResults(CSearchAnswerBuilder& builder, const std::vector<uint32>& sizes)
{
	for (uint32 n = 0; n < sizes.size(); ++n) {
		builder.Packet().WriteUInt32(n);
		builder.Packet().WriteUInt32(sizes[n] - 8);
		const std::vector<byte> filler(sizes[n] - 8, 0x5A);
		builder.Packet().Write(filler.data(), filler.size());
		builder.Added();
	}
	builder.Finish();
}

std::vector<uint32> Numbers(const std::vector<Sender::Answer>& answers)
{
	std::vector<uint32> all;
	for (const Sender::Answer& answer : answers) {
		EXPECT_EQ(answer.count, answer.results.size());
		EXPECT_EQ(answer.ownID, kOwnID);
		EXPECT_EQ(answer.target, kTarget);
		all.insert(all.end(), answer.results.begin(), answer.results.end());
	}
	return all;
}

std::vector<uint32> Range(uint32 from, uint32 to)
{
	std::vector<uint32> numbers;
	for (uint32 n = from; n < to; ++n) {
		numbers.push_back(n);
	}
	return numbers;
}

TEST(SearchAnswerBuilder, DatagramsSplitByCountAndByBytes)
{
	const uint32 max = CSearchAnswerBuilder::MAX_PAYLOAD_BYTES;
	// The whole datagram, obfuscated, fits what a node reads.
	EXPECT_EQ(KadWireBytes(max, true), KAD_DATAGRAM_MAX_BYTES);
	const struct {
		const char* what;
		std::vector<uint32> sizes;
		std::vector<uint16> counts;
	} cases[] = {
		{"small results, fifty a datagram", std::vector<uint32>(120, 60), {50, 50, 20}},
		{"exactly a hundred", std::vector<uint32>(100, 60), {50, 50}},
		{"large results fill datagrams by bytes", std::vector<uint32>(40, 1000), {16, 16, 8}},
		{"a result that fills a datagram alone", {max - 34, 10, max - 34}, {1, 1, 1}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		Sender sender;
		CSearchAnswerBuilder builder(sender, 50, kOwnID, kTarget, kSearcher, 4672, CKadUDPKey());
		AddResults(builder, c.sizes);
		ASSERT_EQ(sender.answers.size(), c.counts.size());
		for (size_t i = 0; i < c.counts.size(); ++i) {
			EXPECT_EQ(sender.answers[i].count, c.counts[i]) << "datagram " << i;
			EXPECT_LE(sender.answers[i].payloadBytes, max);
		}
		EXPECT_EQ(Numbers(sender.answers), Range(0, uint32(c.sizes.size())));
	}
}

TEST(SearchAnswerBuilder, AResultTooLargeForADatagramIsLeftOut)
{
	Sender sender;
	CSearchAnswerBuilder builder(sender, 50, kOwnID, kTarget, kSearcher, 4672, CKadUDPKey());
	AddResults(builder, {100, CSearchAnswerBuilder::MAX_PAYLOAD_BYTES - 33, 100});
	EXPECT_EQ(Numbers(sender.answers), (std::vector<uint32>{0, 2}));
	EXPECT_FALSE(builder.IsFull());
}

TEST(SearchAnswerBuilder, TheSearchersRoomEndsTheAnswer)
{
	Sender sender;
	// Room for two datagrams of ten 500-byte results, and a little more.
	const uint32 datagram = KadWireBytes(34 + 10 * 500, true);
	sender.room = 2 * datagram + 600;
	CSearchAnswerBuilder builder(sender, 10, kOwnID, kTarget, kSearcher, 4672, CKadUDPKey());
	AddResults(builder, std::vector<uint32>(50, 500));
	EXPECT_TRUE(builder.IsFull());
	const std::vector<uint32> numbers = Numbers(sender.answers);
	EXPECT_EQ(std::vector<uint32>(numbers.begin(), numbers.begin() + 20), Range(0, 20));
	// What is left of the room takes a short third datagram.
	EXPECT_EQ(numbers.size(), 21u);
}

} // namespace
