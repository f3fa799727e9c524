#ifndef NAT_RUNTIME_MSGQUEUE_H
#define NAT_RUNTIME_MSGQUEUE_H

// MSGM buffers and the FIFO that chains them.
//
// Every queued message of the runtime library lives in an MSGM buffer: one
// heap block whose payload pointer is what callers hold. In front of the
// payload sit the queue link and, in the four bytes just before the payload,
// the magic word "MSGM". Only memory carrying the magic word is ever freed as
// a buffer; freeing clears the word, so a second free of the same pointer is
// refused instead of corrupting the heap.
//
// The payload is 16-byte aligned and at least MSGM_MIN_PAYLOAD bytes long.
// MSGQ_* take no lock: each queue is guarded by its owner's lock.

#include <cstddef>
#include <cstdint>

constexpr uint32_t MSGM_MAGIC = 0x4D47534Du; // the bytes "MSGM" in memory
constexpr uint32_t MSGM_MIN_PAYLOAD = 32;
// Largest payload MSGM_Alloc hands out; larger requests fail.
constexpr uint32_t MSGM_MAX_PAYLOAD = 64u * 1024u * 1024u;

struct MsgBlock; // the header in front of each payload

// A zeroed buffer with at least `payloadSize` payload bytes; null when out of
// memory or above MSGM_MAX_PAYLOAD.
void* MSGM_Alloc(uint32_t payloadSize);
// True when the four bytes before `payload` hold the magic word. `payload`
// must point at least four bytes into readable memory.
bool MSGM_IsBuffer(const void* payload);
// Frees the whole block when `payload` is a buffer (clearing its magic word
// first) and returns true; any other memory is left alone and gives false.
bool MSGM_Free(void* payload);

struct MsgQueue {
	MsgBlock* head;
	MsgBlock* tail;
	uint32_t length;
	uint32_t pushedTotal; // pushes since the last init or clear
};

void MSGQ_Init(MsgQueue* queue);
// Appends a buffer's payload; 0 only for a null payload (or queue), else 1.
// The payload must come from MSGM_Alloc and be on no other queue.
int MSGQ_Push(MsgQueue* queue, void* payload);
// The oldest payload, or null when the queue is empty.
void* MSGQ_Pop(MsgQueue* queue);
// Frees every queued buffer and zeroes all four fields.
void MSGQ_Clear(MsgQueue* queue);

#endif
