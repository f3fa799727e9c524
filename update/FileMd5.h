#ifndef UPDATE_FILEMD5_H
#define UPDATE_FILEMD5_H

// The package check. GetFileMD5 digests a whole file (RFC 1321), read in
// blocks of 1024 bytes, into 32 lower-case hex digits. CheckPackageMD5 is
// true when that digest equals the expected text as a whole, in any ASCII
// case; a file that cannot be read never matches.
//
// Over plain http the expected digest comes the same way as the package:
// a match proves the file arrived whole, not who made it.

#include <string>

namespace update {

bool GetFileMD5(const std::string& path, std::string& digest);

bool CheckPackageMD5(const std::string& path, const std::string& expected);

} // namespace update

#endif
