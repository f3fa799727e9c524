// Runs Crypto++'s MD5 inside the caller's context: MD5_Start constructs the hash object in the
// state bytes, MD5_Add feeds it and MD5_Finish destroys it. The macro must precede the Crypto++
// header, which declares the Weak namespace only with it.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include "Md5.h"

#include <cryptopp/md5.h>

#include <new>

namespace {

using Hash = CryptoPP::Weak::MD5;
static_assert(sizeof(Hash) <= sizeof(Md5Context::state), "context too small for the hash object");
static_assert(alignof(Hash) <= 8, "context alignment too small for the hash object");

Hash* HashOf(Md5Context* context)
{
	return std::launder(reinterpret_cast<Hash*>(context->state));
}

void Clear(Md5Context* context)
{
	// `started` must be false before the first MD5_Start, or a destructor would run on bytes that
	// hold no object.
	if (context->started) {
		HashOf(context)->~Hash();
		context->started = false;
	}
}

} // namespace

void MD5_Start(Md5Context* context)
{
	if (!context) {
		return;
	}
	Clear(context);
	new (context->state) Hash();
	context->started = true;
}

void MD5_Add(Md5Context* context, const void* bytes, uint32_t count)
{
	if (!context || !context->started || (!bytes && count)) {
		return;
	}
	HashOf(context)->Update(static_cast<const CryptoPP::byte*>(bytes), count);
}

void MD5_Finish(Md5Context* context, uint8_t digest[MD5_DIGEST_LENGTH])
{
	if (!context || !context->started || !digest) {
		return;
	}
	HashOf(context)->Final(digest);
	Clear(context);
}
