/*
 * Maps byte-string keys to caller-owned pointers with singly linked chains under a fixed array of
 * bucket heads. Insert, find and erase first check the key, then hash it to a bucket and walk that
 * chain comparing length and bytes. Entries hold their own copy of the key, so the caller's key
 * memory may go after an insert.
 */
#include "KeyHashTable.h"

#include "Lookup3.h"

#include <cstdlib>
#include <cstring>
#include <new>

struct KeyHashEntry {
	KeyHashEntry* next;
	void* value;
	uint16_t length;
	unsigned char key[1]; // `length` bytes
};

namespace {

bool ValidKey(const void* key, uint32_t length)
{
	return key && length > 0 && length <= HASH_MAX_KEY_LENGTH;
}

uint32_t ReadLittle32(const unsigned char* p)
{
	return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool Matches(const KeyHashEntry* entry, const void* key, uint32_t length)
{
	return entry->length == length && std::memcmp(entry->key, key, length) == 0;
}

uint32_t BucketOf(const KeyHashTable* table, const void* key, uint32_t length)
{
	return HASH_HashKey(key, length) % table->bucketCount;
}

} // namespace

uint32_t HASH_NextPrime(uint32_t n)
{
	// The 64-bit counter can pass 0xFFFFFFFF and end the loop instead of wrapping to 0. For n = 13
	// it rejects 14, 15 and 16 and returns 17.
	for (uint64_t c = uint64_t(n) + 1; c <= 0xFFFFFFFFu; ++c) {
		bool prime = c >= 2;
		for (uint64_t d = 2; prime && d * d <= c; ++d) {
			prime = c % d != 0;
		}
		if (prime) {
			return static_cast<uint32_t>(c);
		}
	}
	return 0;
}

uint32_t HASH_HashKey(const void* key, uint32_t length)
{
	const unsigned char* bytes = static_cast<const unsigned char*>(key);
	switch (length) {
	case 1:
		return bytes[0];
	case 2:
		return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8);
	case 4:
		return ReadLittle32(bytes);
	default:
		break;
	}
	// A 10-byte key hashes 2 words, then its last 2 bytes with that result as the seed. A 3-byte
	// key has no whole word and goes to the tail hash with seed 0.
	const uint32_t words = length / 4;
	const uint32_t rest = length % 4;
	uint32_t h = 0;
	if (words > 0) {
		h = LOOKUP3_HashWordLE(bytes, words, 0);
	}
	if (rest > 0) {
		h = LOOKUP3_HashLittle(bytes + 4 * words, rest, h);
	}
	return h;
}

KeyHashTable* HASH_Create(uint32_t n)
{
	// A request for 0 becomes 1,000,000 and yields 1,000,003 buckets.
	const uint32_t count = HASH_NextPrime(n == 0 ? HASH_DEFAULT_SIZE : n);
	if (count == 0 || size_t(count) > (SIZE_MAX - sizeof(KeyHashTable)) / sizeof(KeyHashEntry*)) {
		return nullptr;
	}
	// The zeroed block makes every bucket head null, that is, an empty chain.
	void* block = std::calloc(1, sizeof(KeyHashTable) + size_t(count) * sizeof(KeyHashEntry*));
	if (!block) {
		return nullptr;
	}
	KeyHashTable* table = static_cast<KeyHashTable*>(block);
	table->bucketCount = count;
	return table;
}

void HASH_Destroy(KeyHashTable* table)
{
	if (!table) {
		return;
	}
	KeyHashEntry** buckets = table->Buckets();
	for (uint32_t i = 0; i < table->bucketCount; ++i) {
		KeyHashEntry* entry = buckets[i];
		while (entry) {
			KeyHashEntry* next = entry->next;
			std::free(entry);
			entry = next;
		}
	}
	std::free(table);
}

int HASH_Insert(KeyHashTable* table, const void* key, uint32_t length, void* value)
{
	if (!table || !value || !ValidKey(key, length)) {
		return 0;
	}
	KeyHashEntry** head = &table->Buckets()[BucketOf(table, key, length)];
	for (KeyHashEntry* entry = *head; entry; entry = entry->next) {
		if (Matches(entry, key, length)) {
			return 0;
		}
	}
	// Counts from the start of `key`, so the key bytes run on past the declared one-byte array
	// within the same block.
	KeyHashEntry* entry = static_cast<KeyHashEntry*>(std::malloc(offsetof(KeyHashEntry, key) + length));
	if (!entry) {
		return 0;
	}
	entry->value = value;
	entry->length = static_cast<uint16_t>(length);
	std::memcpy(entry->key, key, length);
	entry->next = *head;
	*head = entry;
	return 1;
}

void* HASH_Find(const KeyHashTable* table, const void* key, uint32_t length)
{
	if (!table || !ValidKey(key, length)) {
		return nullptr;
	}
	for (const KeyHashEntry* entry = table->Buckets()[BucketOf(table, key, length)]; entry;
		 entry = entry->next) {
		if (Matches(entry, key, length)) {
			return entry->value;
		}
	}
	return nullptr;
}

void* HASH_Erase(KeyHashTable* table, const void* key, uint32_t length)
{
	if (!table || !ValidKey(key, length)) {
		return nullptr;
	}
	// `link` points at whichever pointer leads to the entry, the bucket head or a predecessor's
	// `next`, so unlinking needs no special case for the first entry.
	KeyHashEntry** link = &table->Buckets()[BucketOf(table, key, length)];
	while (KeyHashEntry* entry = *link) {
		if (Matches(entry, key, length)) {
			*link = entry->next;
			void* value = entry->value;
			std::free(entry);
			return value;
		}
		link = &entry->next;
	}
	return nullptr;
}
