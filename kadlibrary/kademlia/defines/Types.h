#ifndef KAD_DEFINES_TYPES_H
#define KAD_DEFINES_TYPES_H

// Fixed-width integer names used throughout the Kad code.

#include <cstdint>

typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint64_t uint64;
typedef int8_t sint8;
typedef int16_t sint16;
typedef int32_t sint32;
typedef int64_t sint64;
typedef uint8_t byte;

#endif
