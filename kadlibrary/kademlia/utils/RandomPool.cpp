/*
 * Hands out random bytes and numbers from one shared pool, taking its mutex for each direct draw.
 * Small blocks come from a per-thread buffer that is refilled through GenerateBlock, so the lock
 * is needed only at a refill.
 */
#include "utils/RandomPool.h"

#include <crypto++/osrng.h>

#include <crypto++/misc.h>

#include <cstring>
#include <mutex>

namespace {

struct LockedPool {
	std::mutex mutex;
	CryptoPP::AutoSeededRandomPool pool;
};

// Built once, thread-safely, on the first draw.
LockedPool& Pool()
{
	static LockedPool pool;
	return pool;
}

// Pool output not yet handed out: from next to the end.
struct ThreadBuffer {
	static constexpr size_t SIZE = 1024;

	~ThreadBuffer() { CryptoPP::SecureWipeBuffer(bytes, SIZE); }

	byte bytes[SIZE];
	// Starting at SIZE marks the buffer as empty, which makes the first draw fill it.
	size_t next = SIZE;
};

} // namespace

void CRandomPool::GenerateBlock(byte* output, size_t size)
{
	LockedPool& p = Pool();
	std::lock_guard<std::mutex> lock(p.mutex);
	p.pool.GenerateBlock(output, size);
}

void CRandomPool::GenerateSmallBlock(byte* output, size_t size)
{
	thread_local ThreadBuffer buffer;
	if (size > ThreadBuffer::SIZE / 4) {
		GenerateBlock(output, size);
		return;
	}
	// A remainder too short for the request is overwritten, not handed out: with next at 1000, a
	// draw of 32 drops the last 24 bytes and refills.
	if (ThreadBuffer::SIZE - buffer.next < size) {
		GenerateBlock(buffer.bytes, ThreadBuffer::SIZE);
		buffer.next = 0;
	}
	byte* const bytes = buffer.bytes + buffer.next;
	std::memcpy(output, bytes, size);
	CryptoPP::SecureWipeBuffer(bytes, size);
	buffer.next += size;
}

uint32 CRandomPool::GetUInt32(uint32 min, uint32 max)
{
	LockedPool& p = Pool();
	std::lock_guard<std::mutex> lock(p.mutex);
	return p.pool.GenerateWord32(min, max);
}

uint16 CRandomPool::GetUInt16()
{
	return uint16(GetUInt32(0, 0xFFFF));
}

byte CRandomPool::GetByte()
{
	LockedPool& p = Pool();
	std::lock_guard<std::mutex> lock(p.mutex);
	return p.pool.GenerateByte();
}
