#include "update/UpdateInfo.h"

#include "update/Version.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

namespace update {
namespace {

bool StartsWithZip(const std::string& text)
{
	if (text.size() < 3) {
		return false;
	}
	for (size_t i = 0; i < 3; ++i) {
		const char c = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] - 'A' + 'a') : text[i];
		if (c != "zip"[i]) {
			return false;
		}
	}
	return true;
}

// The element's first data child with more than white space; the parser
// makes no data node of a run that is only white space before markup.
std::string ElementText(const rapidxml::xml_node<>* element)
{
	for (const rapidxml::xml_node<>* child = element->first_node(); child; child = child->next_sibling()) {
		if (child->type() != rapidxml::node_data) {
			continue;
		}
		const std::string text(child->value(), child->value_size());
		if (text.find_first_not_of(" \t\n\r") != std::string::npos) {
			return text;
		}
	}
	return std::string();
}

// The first child element of exactly that name (the parser's own lookup is
// case-sensitive too, but stops at the first NUL of a name).
const rapidxml::xml_node<>* ChildElement(const rapidxml::xml_node<>* parent, const char* name)
{
	const size_t length = strlen(name);
	for (const rapidxml::xml_node<>* child = parent->first_node(); child; child = child->next_sibling()) {
		if (child->type() == rapidxml::node_element && child->name_size() == length
			&& memcmp(child->name(), name, length) == 0) {
			return child;
		}
	}
	return nullptr;
}

void ReadField(const rapidxml::xml_node<>* update, const char* name, std::string& field)
{
	if (const rapidxml::xml_node<>* element = ChildElement(update, name)) {
		field = ElementText(element);
	}
}

} // namespace

bool ParseUpdateXml(const std::string& body, UpdateInfo& info, std::string& reason)
{
	if (body.empty()) {
		reason = "the description is empty";
		return false;
	}
	if (body.size() > kMaxDescriptionSize) {
		reason = "the description is larger than " + std::to_string(kMaxDescriptionSize) + " bytes";
		return false;
	}
	// The parser descends once per nested element: a bound on the tags bounds
	// its depth, and so its stack.
	if (size_t(std::count(body.begin(), body.end(), '<')) > kMaxDescriptionMarkup) {
		reason = "the description has more than " + std::to_string(kMaxDescriptionMarkup) + " tags";
		return false;
	}
	// Parsed in place, into a terminated copy.
	std::vector<char> text(body.begin(), body.end());
	text.push_back('\0');
	rapidxml::xml_document<> document;
	try {
		document.parse<rapidxml::parse_default>(text.data());
	} catch (const rapidxml::parse_error& error) {
		reason = std::string("the description is no well-formed XML: ") + error.what();
		return false;
	}
	const rapidxml::xml_node<>* update = ChildElement(&document, "update");
	if (update == nullptr) {
		reason = "the description has no update element";
		return false;
	}
	ReadField(update, "version", info.version);
	ReadField(update, "md5", info.md5);
	ReadField(update, "file_url", info.file_url);
	ReadField(update, "compress", info.compress);
	std::replace(info.version.begin(), info.version.end(), ',', '.');
	return IsUpdateInfoValid(info, reason);
}

bool IsUpdateInfoValid(const UpdateInfo& info, std::string& reason)
{
	if (!Version(info.version).IsValid()) {
		reason = "the description's version \"" + info.version.substr(0, 64) + "\" is not valid";
	} else if (info.md5.empty()) {
		reason = "the description has no md5";
	} else if (info.file_url.empty()) {
		reason = "the description has no file_url";
	} else if (!StartsWithZip(info.compress)) {
		reason = "the description's compress \"" + info.compress.substr(0, 64) + "\" is no zip";
	} else {
		return true;
	}
	return false;
}

bool NeedUpdate(const UpdateInfo& remote, const std::string& localVersion)
{
	if (localVersion.empty()) {
		return true;
	}
	const Version offered(remote.version);
	if (!offered.IsValid()) {
		return false;
	}
	return Version(localVersion).CompareTo(offered) < 0;
}

} // namespace update
