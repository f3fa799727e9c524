/*
 * Allocates message buffers with a hidden header and chains them into FIFO queues through that
 * header, so queueing needs no allocation. Callers hold payload pointers; BlockOf and PayloadOf
 * step 16 bytes back and forth between payload and header.
 */
#include "MsgQueue.h"

#include <cstdlib>
#include <cstring>

// Block layout: link, padding, magic, then the payload on a 16-byte boundary.
struct MsgBlock {
	MsgBlock* next;
	uint32_t reserved;
	uint32_t magic;
};
static_assert(sizeof(MsgBlock) == 16, "payload must follow the magic word at once");

namespace {

MsgBlock* BlockOf(void* payload)
{
	return reinterpret_cast<MsgBlock*>(static_cast<unsigned char*>(payload) - sizeof(MsgBlock));
}

void* PayloadOf(MsgBlock* block)
{
	return reinterpret_cast<unsigned char*>(block) + sizeof(MsgBlock);
}

} // namespace

void* MSGM_Alloc(uint32_t payloadSize)
{
	if (payloadSize > MSGM_MAX_PAYLOAD) {
		return nullptr;
	}
	if (payloadSize < MSGM_MIN_PAYLOAD) {
		payloadSize = MSGM_MIN_PAYLOAD;
	}
	MsgBlock* block = static_cast<MsgBlock*>(std::calloc(1, sizeof(MsgBlock) + payloadSize));
	if (!block) {
		return nullptr;
	}
	block->magic = MSGM_MAGIC;
	return PayloadOf(block);
}

bool MSGM_IsBuffer(const void* payload)
{
	if (!payload) {
		return false;
	}
	uint32_t magic;
	// Copied bytewise, so the pointer under test need not be aligned.
	std::memcpy(&magic, static_cast<const unsigned char*>(payload) - sizeof(magic), sizeof(magic));
	return magic == MSGM_MAGIC;
}

bool MSGM_Free(void* payload)
{
	if (!MSGM_IsBuffer(payload)) {
		return false;
	}
	MsgBlock* block = BlockOf(payload);
	block->magic = 0;
	std::free(block);
	return true;
}

void MSGQ_Init(MsgQueue* queue)
{
	if (queue) {
		*queue = MsgQueue{};
	}
}

int MSGQ_Push(MsgQueue* queue, void* payload)
{
	if (!queue || !payload) {
		return 0;
	}
	// The magic word is not checked here: a pointer from elsewhere would have the memory before it
	// overwritten by the link.
	MsgBlock* block = BlockOf(payload);
	block->next = nullptr;
	if (queue->tail) {
		queue->tail->next = block;
	} else {
		queue->head = block;
	}
	queue->tail = block;
	++queue->length;
	++queue->pushedTotal;
	return 1;
}

void* MSGQ_Pop(MsgQueue* queue)
{
	if (!queue || !queue->head) {
		return nullptr;
	}
	MsgBlock* block = queue->head;
	queue->head = block->next;
	if (!queue->head) {
		// Without this, the next push would link onto a block already handed out and leave `head`
		// null.
		queue->tail = nullptr;
	}
	block->next = nullptr;
	--queue->length;
	return PayloadOf(block);
}

void MSGQ_Clear(MsgQueue* queue)
{
	if (!queue) {
		return;
	}
	// Popping first takes the link out of the block before the block is freed.
	while (void* payload = MSGQ_Pop(queue)) {
		MSGM_Free(payload);
	}
	*queue = MsgQueue{};
}
