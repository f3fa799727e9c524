#ifndef KAD_UTILS_IPFILTERSCANNER_H
#define KAD_UTILS_IPFILTERSCANNER_H

// CIPFilterScanner: reads IPv4 ranges from a filter list in text form, line
// by line. Two line forms carry a range:
//   "first - last , level , description"   (level 0-255)
//   "description:first-last"               (level 0)
// Blank lines and lines starting with "#" (after blanks) are ignored; every
// other line is malformed and counted. Addresses are uint32 in host order
// (first octet in the highest byte). The scanner reads from a C stream it
// does not own; memory use is bounded by the longest line.

#include "defines/Types.h"

#include <cstdio>

struct IPFilterRange {
	uint32 start;
	uint32 end;
	uint8 level;
};

class CIPFilterScanner {
public:
	explicit CIPFilterScanner(std::FILE* stream) : m_stream(stream) {}
	~CIPFilterScanner();
	CIPFilterScanner(const CIPFilterScanner&) = delete;
	CIPFilterScanner& operator=(const CIPFilterScanner&) = delete;

	// Next range of the stream; false at its end or on a read error.
	bool Next(IPFilterRange& range);

	unsigned MalformedLines() const { return m_malformed; }

private:
	enum LineKind { RangeLine, IgnoredLine, MalformedLine };

	// One line without its line feed. range is filled for a RangeLine only.
	static LineKind ScanLine(const char* begin, const char* end, IPFilterRange& range);

	std::FILE* m_stream;
	char* m_line = nullptr;
	size_t m_capacity = 0;
	unsigned m_malformed = 0;
};

#endif
