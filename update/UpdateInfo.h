#ifndef UPDATE_UPDATEINFO_H
#define UPDATE_UPDATEINFO_H

// UpdateInfo: the update description "update.xml" as the update server
// publishes it:
//
//   <update>
//     <version>1.0.0.8</version>       dotted; "," may stand for "."
//     <md5>32 hex digits</md5>          of the package file, any case
//     <file_url>http://...</file_url>   the package
//     <compress>zip</compress>          must begin with "zip", any case
//   </update>
//
// The first top-level element named exactly "update" is read, and in it the
// first child of each name; attributes, other elements and the declaration
// are ignored. A field is the first run of text directly inside its element
// that holds more than white space, entities decoded, nothing trimmed; a
// missing element leaves it empty. The document is 8-bit text taken as it
// stands; a leading UTF-8 byte-order mark is skipped.
//
// The description is a handful of elements: a body above kMaxDescriptionSize
// bytes, or with more than kMaxDescriptionMarkup tags, is refused unread.

#include <cstddef>
#include <string>

namespace update {

struct UpdateInfo {
	std::string version;  // the new version, every "," made a "."
	std::string md5;      // the package's MD5 as text
	std::string file_url; // the package's address
	std::string compress; // the package's format name
};

constexpr size_t kMaxDescriptionSize = 1024 * 1024;
constexpr size_t kMaxDescriptionMarkup = 1024;

// Fills `info` from the body and returns IsUpdateInfoValid(info). When false,
// `reason` says why the description was refused.
bool ParseUpdateXml(const std::string& body, UpdateInfo& info, std::string& reason);

// The version is valid (Version.h), md5 and file_url are not empty, and
// compress begins with "zip" in any case. When false, `reason` says which
// field failed.
bool IsUpdateInfoValid(const UpdateInfo& info, std::string& reason);

// Whether the installed version `localVersion` (empty: none could be read)
// orders before the offered one. An empty local version needs an update; an
// invalid offered version never does.
bool NeedUpdate(const UpdateInfo& remote, const std::string& localVersion);

} // namespace update

#endif
