#ifndef UPDATE_VERSION_H
#define UPDATE_VERSION_H

// Version: a dotted version number. The text is split at every "."; each
// piece, trimmed of white space, must be a decimal number from 0 to 65535
// without sign and without leading zeros ("0" itself is allowed). Any other
// text (also an empty one or an empty piece) gives an invalid version, which
// has no components.
//
// Order: components compare as numbers from the left; when one list is
// longer, it is the greater only if one of its extra components is not 0
// (1.0 equals 1.0.0.0).

#include <cstdint>
#include <string>
#include <vector>

namespace update {

class Version {
public:
	Version() = default;
	explicit Version(const std::string& text);

	bool IsValid() const { return !m_components.empty(); }
	const std::vector<uint16_t>& Components() const { return m_components; }

	// <0, 0 or >0 as this orders before, with or after `other`.
	int CompareTo(const Version& other) const;

private:
	std::vector<uint16_t> m_components;
};

} // namespace update

#endif
