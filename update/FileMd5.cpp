/*
 * Computes a file's MD5 as hex text and compares it with an expected digest. An unreadable file
 * fails before any comparison.
 */
#include "update/FileMd5.h"

// Must precede the include: Crypto++ keeps MD5 in its Weak namespace and warns without this macro.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/md5.h>

#include <cstdio>

namespace update {
namespace {

char LowerAscii(char c)
{
	return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

} // namespace

bool GetFileMD5(const std::string& path, std::string& digest)
{
	FILE* file = fopen(path.c_str(), "rb");
	if (file == nullptr) {
		return false;
	}
	CryptoPP::Weak::MD5 md5;
	unsigned char block[1024];
	size_t got;
	while ((got = fread(block, 1, sizeof block, file)) > 0) {
		md5.Update(block, got);
	}
	// fread returns 0 both at the end and on an error, so the stream is asked before it is closed;
	// otherwise a partly read file would yield a digest.
	const bool failed = ferror(file) != 0;
	fclose(file);
	if (failed) {
		return false;
	}
	unsigned char raw[CryptoPP::Weak::MD5::DIGESTSIZE];
	md5.Final(raw);
	static const char hex[] = "0123456789abcdef";
	digest.clear();
	for (unsigned char byte : raw) {
		digest += hex[byte >> 4];
		digest += hex[byte & 15];
	}
	return true;
}

bool CheckPackageMD5(const std::string& path, const std::string& expected)
{
	std::string digest;
	// Equal lengths also keep expected[i] within range in the loop below.
	if (!GetFileMD5(path, digest) || digest.size() != expected.size()) {
		return false;
	}
	for (size_t i = 0; i < digest.size(); ++i) {
		if (digest[i] != LowerAscii(expected[i])) {
			return false;
		}
	}
	return true;
}

} // namespace update
