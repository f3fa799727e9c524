/*
 * Parses dotted version text into numbers and compares two such lists. The constructor cuts the
 * text at the dots and has ParseComponent judge each piece; the first bad one leaves the object
 * invalid.
 */
#include "update/Version.h"

namespace update {
namespace {

const char kWhiteSpace[] = " \t\n\v\f\r";

// One piece of the dotted text; false when it is no component.
bool ParseComponent(const std::string& piece, uint16_t& component)
{
	const size_t begin = piece.find_first_not_of(kWhiteSpace);
	if (begin == std::string::npos) {
		return false;
	}
	const std::string digits = piece.substr(begin, piece.find_last_not_of(kWhiteSpace) - begin + 1);
	// At most five digits reach std::stoul, so it cannot throw; 99999 passes here and fails the
	// range check below.
	if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
		return false;
	}
	if (digits.size() > 1 && digits[0] == '0') {
		return false;
	}
	const unsigned long value = std::stoul(digits);
	if (value > 65535) {
		return false;
	}
	component = uint16_t(value);
	return true;
}

} // namespace

Version::Version(const std::string& text)
{
	std::vector<uint16_t> components;
	size_t begin = 0;
	while (true) {
		const size_t dot = text.find('.', begin);
		const size_t end = dot == std::string::npos ? text.size() : dot;
		uint16_t component = 0;
		// Nothing is stored before the last piece has passed. "1." is refused too, as its last
		// piece is empty.
		if (!ParseComponent(text.substr(begin, end - begin), component)) {
			return;
		}
		components.push_back(component);
		if (dot == std::string::npos) {
			break;
		}
		begin = dot + 1;
	}
	m_components = std::move(components);
}

int Version::CompareTo(const Version& other) const
{
	const std::vector<uint16_t>& a = m_components;
	const std::vector<uint16_t>& b = other.m_components;
	const size_t common = a.size() < b.size() ? a.size() : b.size();
	for (size_t i = 0; i < common; ++i) {
		if (a[i] != b[i]) {
			return a[i] < b[i] ? -1 : 1;
		}
	}
	// For 1.0.1 against 1.0, two components are common and the extra 1 decides; at most one of
	// these two loops runs.
	for (size_t i = common; i < a.size(); ++i) {
		if (a[i] != 0) {
			return 1;
		}
	}
	for (size_t i = common; i < b.size(); ++i) {
		if (b[i] != 0) {
			return -1;
		}
	}
	return 0;
}

} // namespace update
