#include "utils/RandomPool.h"

#include <crypto++/osrng.h>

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

} // namespace

void CRandomPool::GenerateBlock(byte* output, size_t size)
{
	LockedPool& p = Pool();
	std::lock_guard<std::mutex> lock(p.mutex);
	p.pool.GenerateBlock(output, size);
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
