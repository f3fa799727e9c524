#ifndef NAT_COMMON_MD5_H
#define NAT_COMMON_MD5_H

// MD5 (RFC 1321) in three steps. Finishing writes the digest and clears the
// context, which may then be started again.

#include <cstdint>

constexpr uint32_t MD5_DIGEST_LENGTH = 16;

struct Md5Context {
	alignas(8) unsigned char state[256]; // the hash object, built in place
	bool started;
};

void MD5_Start(Md5Context* context);
void MD5_Add(Md5Context* context, const void* bytes, uint32_t count);
void MD5_Finish(Md5Context* context, uint8_t digest[MD5_DIGEST_LENGTH]);

#endif
