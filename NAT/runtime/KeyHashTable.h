#ifndef NAT_RUNTIME_KEYHASHTABLE_H
#define NAT_RUNTIME_KEYHASHTABLE_H

// KeyHashTable: a chained hash table from byte-string keys (1 to 65,535
// bytes, compared as whole strings) to non-null pointers. The bucket count is
// a prime fixed at creation; there is no rehashing. Values belong to the
// caller and are never touched. No locking: users of a shared table lock it.

#include <cstdint>
#include <memory>

constexpr uint32_t HASH_MAX_KEY_LENGTH = 0xFFFFu;
constexpr uint32_t HASH_DEFAULT_SIZE = 1000000u; // used when 0 is asked

struct KeyHashEntry;

// One allocation: the count, then the bucket heads (pointer-aligned).
struct alignas(alignof(void*)) KeyHashTable {
	uint32_t bucketCount;
	KeyHashEntry** Buckets() { return reinterpret_cast<KeyHashEntry**>(this + 1); }
	KeyHashEntry* const* Buckets() const { return reinterpret_cast<KeyHashEntry* const*>(this + 1); }
};

// HASH_NextPrime(n) buckets (n = 0 asks for HASH_DEFAULT_SIZE); null when out
// of memory or when n has no prime above it in 32 bits.
KeyHashTable* HASH_Create(uint32_t n);
// Frees every entry and the table; null is ignored.
void HASH_Destroy(KeyHashTable* table);
// 1 when added; 0 for a null table, key or value, a length of 0 or above
// HASH_MAX_KEY_LENGTH, a key already present (the old value stays) or no memory.
int HASH_Insert(KeyHashTable* table, const void* key, uint32_t length, void* value);
// The value under the key, null when absent or for bad arguments.
void* HASH_Find(const KeyHashTable* table, const void* key, uint32_t length);
// Removes the entry and returns its value; null when absent.
void* HASH_Erase(KeyHashTable* table, const void* key, uint32_t length);
// The smallest prime greater than n; 0 when there is none in 32 bits.
uint32_t HASH_NextPrime(uint32_t n);
// 1-, 2- and 4-byte keys are their own little-endian value; other lengths
// hash whole words with lookup3's hashword and the tail bytes with hashlittle.
uint32_t HASH_HashKey(const void* key, uint32_t length);

// Owns a table: HASH_Destroy when it goes.
struct KeyHashTableDeleter {
	void operator()(KeyHashTable* table) const { HASH_Destroy(table); }
};
using KeyHashTablePtr = std::unique_ptr<KeyHashTable, KeyHashTableDeleter>;

#endif
