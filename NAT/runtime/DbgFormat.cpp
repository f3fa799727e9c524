/*
 * Lays out log records as text: the line prefix, the hex dump and the indented form of a text with
 * several lines. The prefix goes into the caller's fixed buffer through Append, which cuts at the
 * end, while the other two add to a string that grows. The format switches are read from g_dbg
 * without a lock, each at the moment its piece is written.
 */
#include "DbgFormat.h"

#include "DbgInternal.h"
#include "SyncLib.h"
#include "TimeUtil.h"

#include <cstdarg>
#include <cstdio>

namespace {

bool Flag(DbgFormatIndex index)
{
	return g_dbg.format[index].load(std::memory_order_relaxed) != 0;
}

// vsnprintf that keeps a running length within the buffer.
void Append(char* out, size_t size, size_t* used, const char* format, ...)
	__attribute__((format(printf, 4, 5)));
void Append(char* out, size_t size, size_t* used, const char* format, ...)
{
	if (*used + 1 >= size) {
		return;
	}
	va_list args;
	va_start(args, format);
	const int n = std::vsnprintf(out + *used, size - *used, format, args);
	va_end(args);
	// vsnprintf returns the length it wanted, not what fitted. With size 10, used 6 and n = 8 only
	// 4 bytes remain, so used grows by 3 to 9 and the zero keeps the last byte.
	if (n > 0) {
		*used += size_t(n) < size - *used ? size_t(n) : size - *used - 1;
	}
}

char Printable(uint8_t byte)
{
	return byte >= 32 && byte <= 127 && byte != '%' ? char(byte) : '.';
}

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kDumpLineWidth = 80;

} // namespace

size_t DbgBuildPrefix(char* out, size_t size, const DbgModule* module, uint32_t level,
	bool withLocation, const char* file, int32_t line, const char* func)
{
	if (!out || size == 0) {
		return 0;
	}
	out[0] = '\0';
	size_t used = 0;
	DateTimeParts now{};
	TIME_Now(&now);
	Append(out, size, &used, "%02u:%02u:%02u:", unsigned(now.hour), unsigned(now.minute),
		unsigned(now.second));
	if (Flag(DBG_FORMAT_MS)) {
		Append(out, size, &used, "%03u:", unsigned(now.millisecond));
		// Microseconds appear only behind milliseconds; their switch alone has no effect.
		if (Flag(DBG_FORMAT_US)) {
			Append(out, size, &used, "%03u:", unsigned(now.microsecond));
		}
	}
	Append(out, size, &used, " ");
	if (Flag(DBG_FORMAT_THREAD_ID)) {
		Append(out, size, &used, "[%u]", SYNC_GetCurrentThreadId());
	}
	if (Flag(DBG_FORMAT_MODULE) && module) {
		Append(out, size, &used, "<%s>", module->name);
	}
	if (Flag(DBG_FORMAT_LEVEL)) {
		Append(out, size, &used, "<%d> ", int(level));
	}
	if (withLocation) {
		bool located = false;
		if (Flag(DBG_FORMAT_FILE) && Flag(DBG_FORMAT_LINE) && file) {
			Append(out, size, &used, "%d:%s ", int(line), file);
			located = true;
		}
		if (Flag(DBG_FORMAT_FUNCTION) && func) {
			Append(out, size, &used, "(%s) ", func);
			located = true;
		}
		if (located) {
			Append(out, size, &used, "\n");
		}
	}
	return used;
}

void DbgHexDump(const uint8_t* data, uint32_t length, std::string* out)
{
	if (!data || !out) {
		return;
	}
	for (uint32_t offset = 0; offset < length; offset += 16) {
		const uint32_t count = length - offset < 16 ? length - offset : 16;
		char row[kDumpLineWidth];
		for (char& c : row) {
			c = ' ';
		}
		row[34] = '-';
		for (uint32_t i = 0; i < count; ++i) {
			const uint8_t byte = data[offset + i];
			// Hex pairs start at column 10 for bytes 0 to 7 and at 36 for bytes 8 to 15, with the
			// dash at 34 between them. Byte 9 has its hex at 39 and its character at 72.
			const size_t hex = i < 8 ? 10 + 3 * i : 36 + 3 * (i - 8);
			row[hex] = kHexDigits[byte >> 4];
			row[hex + 1] = kHexDigits[byte & 0x0F];
			row[i < 8 ? 62 + i : 71 + (i - 8)] = Printable(byte);
		}
		// A full row ends at 71 + 8 = 79, so its line feed takes the last of the 80 columns.
		const size_t end = count <= 8 ? 62 + count : 71 + (count - 8);
		row[end] = '\n';
		out->append(row, end + 1);
	}
}

void DbgIndentLines(const char* text, size_t length, size_t indent, std::string* out)
{
	size_t start = 0;
	bool first = true;
	// The body runs once even for an empty text, which gives a single line feed. A line feed at
	// the end of the text opens no further line, as start then equals length.
	do {
		size_t end = start;
		while (end < length && text[end] != '\n') {
			++end;
		}
		if (!first) {
			out->append(indent, ' ');
		}
		out->append(text + start, end - start);
		out->push_back('\n');
		first = false;
		start = end + 1;
	} while (start < length);
}
