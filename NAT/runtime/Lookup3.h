#ifndef NAT_RUNTIME_LOOKUP3_H
#define NAT_RUNTIME_LOOKUP3_H

// The published lookup3 hash functions, unchanged in their results.

#include <cstddef>
#include <cstdint>

// Hash of `length` 32-bit words.
uint32_t LOOKUP3_HashWord(const uint32_t* words, size_t length, uint32_t initval);
// The same over `length` words read little-endian from `bytes` at any
// alignment.
uint32_t LOOKUP3_HashWordLE(const void* bytes, size_t length, uint32_t initval);
// Hash of `length` bytes, read in little-endian order at any alignment.
uint32_t LOOKUP3_HashLittle(const void* key, size_t length, uint32_t initval);

#endif
