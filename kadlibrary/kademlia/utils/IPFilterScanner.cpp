#include "utils/IPFilterScanner.h"

#include <sys/types.h>

#include <cstdlib>

namespace {

// Blanks, tabs and carriage returns.
bool IsBlank(char c)
{
	return c == ' ' || c == '\t' || c == '\r';
}

bool IsDigit(char c)
{
	return c >= '0' && c <= '9';
}

const char* SkipBlanks(const char* p, const char* end)
{
	while (p < end && IsBlank(*p)) {
		++p;
	}
	return p;
}

// The character c at p: the position after it, else null. Null p stays null.
const char* Expect(const char* p, const char* end, char c)
{
	return (p && p < end && *p == c) ? p + 1 : nullptr;
}

const char* SkipBlanksOf(const char* p, const char* end)
{
	return p ? SkipBlanks(p, end) : nullptr;
}

// One to three decimal digits (taking as many as there are, up to three).
const char* MatchNumber(const char* p, const char* end, unsigned& value)
{
	if (!p) {
		return nullptr;
	}
	const char* first = p;
	value = 0;
	while (p < end && p - first < 3 && IsDigit(*p)) {
		value = value * 10 + unsigned(*p - '0');
		++p;
	}
	return p == first ? nullptr : p;
}

// Four numbers joined by dots. The shape may match while an octet is 256 or
// more: valid tells the two apart.
const char* MatchAddress(const char* p, const char* end, uint32& ip, bool& valid)
{
	ip = 0;
	valid = true;
	for (int octet = 0; octet < 4 && p; ++octet) {
		if (octet > 0) {
			p = Expect(p, end, '.');
		}
		unsigned value = 0;
		p = MatchNumber(p, end, value);
		if (value > 255) {
			valid = false;
		}
		ip = (ip << 8) | (value & 0xFF);
	}
	return p;
}

// blanks first blanks "-" blanks last: the position after last, else null.
const char* MatchRange(const char* p, const char* end, IPFilterRange& range, bool& valid)
{
	bool firstValid = false;
	bool lastValid = false;
	p = MatchAddress(SkipBlanks(p, end), end, range.start, firstValid);
	p = SkipBlanksOf(Expect(SkipBlanksOf(p, end), end, '-'), end);
	if (p) {
		p = MatchAddress(p, end, range.end, lastValid);
	}
	valid = firstValid && lastValid;
	return p;
}

} // namespace

CIPFilterScanner::~CIPFilterScanner()
{
	std::free(m_line);
}

bool CIPFilterScanner::Next(IPFilterRange& range)
{
	for (;;) {
		ssize_t length = getline(&m_line, &m_capacity, m_stream);
		if (length < 0) {
			return false;
		}
		const char* begin = m_line;
		const char* end = m_line + length;
		if (end != begin && end[-1] == '\n') {
			--end;
		}
		switch (ScanLine(begin, end, range)) {
		case RangeLine:
			return true;
		case MalformedLine:
			++m_malformed;
			break;
		case IgnoredLine:
			break;
		}
	}
}

CIPFilterScanner::LineKind CIPFilterScanner::ScanLine(const char* begin, const char* end, IPFilterRange& range)
{
	// "first - last , level , description": the longest form, tried first.
	bool valid = false;
	const char* p = MatchRange(begin, end, range, valid);
	p = SkipBlanksOf(Expect(SkipBlanksOf(p, end), end, ','), end);
	unsigned level = 0;
	p = SkipBlanksOf(MatchNumber(p, end, level), end);
	if (Expect(p, end, ',')) {
		if (!valid || level > 255) {
			return MalformedLine;
		}
		range.level = uint8(level);
		return RangeLine;
	}

	const char* text = SkipBlanks(begin, end);
	if (text < end && *text == '#') {
		return IgnoredLine;
	}

	// "description:first-last": the last colon that starts a range gives the
	// longest match; what follows the range on the line is ignored.
	for (const char* colon = end; colon != begin;) {
		--colon;
		if (*colon != ':') {
			continue;
		}
		if (MatchRange(colon + 1, end, range, valid)) {
			if (!valid) {
				return MalformedLine;
			}
			range.level = 0;
			return RangeLine;
		}
	}

	return text == end ? IgnoredLine : MalformedLine;
}
