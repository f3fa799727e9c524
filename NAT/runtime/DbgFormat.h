#ifndef NAT_RUNTIME_DBGFORMAT_H
#define NAT_RUNTIME_DBGFORMAT_H

// Text layout of the logging library: the line prefix and the hex dump.

#include <cstddef>
#include <cstdint>
#include <string>

struct DbgModule;

// Writes the prefix of a record into `out` (at most size - 1 characters) and
// returns its length. `file` and `func` count only when `withLocation`; when
// either is shown the prefix ends with a line feed.
size_t DbgBuildPrefix(char* out, size_t size, const DbgModule* module, uint32_t level,
	bool withLocation, const char* file, int32_t line, const char* func);

// Appends the dump lines of `length` bytes to `out`: 16 bytes per line of 80
// characters; a short last line ends right after its last character.
void DbgHexDump(const uint8_t* data, uint32_t length, std::string* out);

// Appends the file form of a text line: the first line as it is, every
// further line indented by 10 spaces, each ended by a line feed.
void DbgIndentLines(const char* text, size_t length, size_t indent, std::string* out);

#endif
