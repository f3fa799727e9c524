#ifndef NAT_RUNTIME_PATHUTIL_H
#define NAT_RUNTIME_PATHUTIL_H

// Path, folder and string helpers of the runtime library. Both "/" and "\"
// count as separators; the folder functions turn "\" into "/" before they
// reach the file system. Nothing here logs or keeps state.

#include <cstdint>

constexpr uint32_t PATH_MAX_LENGTH = 259; // longest path DIR_MakeRecursive takes

// The running program's full file path; false when the system gives none or
// it does not fit.
bool PATH_GetModuleFileName(char* buffer, uint32_t size);
// The part after the last separator; the whole path when there is none.
const char* PATH_GetFileName(const char* path);
// The file name's last "." and what follows, else the end of the text; null
// for null.
const char* PATH_GetExtension(const char* path);
// The file name without its extension, at most size - 1 characters, copied
// into `out`, which is returned.
char* PATH_GetBaseName(const char* path, char* out, uint32_t size);

// The folder exists or was made; false when the path names a file or the
// creation fails.
bool DIR_Make(const char* path);
// Every folder along the path exists or was made; false for null, for a path
// longer than PATH_MAX_LENGTH and at the first failure.
bool DIR_MakeRecursive(const char* path);

// Copies at most size - 1 characters and always writes the terminating zero
// (nothing for a zero size).
void STR_CopyN(char* dest, uint32_t size, const char* src);

#endif
