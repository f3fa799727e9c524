/*
 * Builds a settings object from built-in values and lets the [Service] section of an INI file
 * replace them one by one, so a partial file is enough. Loading by path does the merging; the
 * variant for the executable's folder only works out that path. Splitting an address and port
 * stands apart: loading does not call it, so a malformed server value passes through unchanged.
 */
#include "platform/ServiceSettings.h"

#include "platform/ExecutablePath.h"
#include "platform/IniFile.h"

#include <arpa/inet.h>

namespace platform {
namespace {

const char kSection[] = "Service";

std::string Trim(const std::string& text)
{
	const size_t begin = text.find_first_not_of(" \t");
	if (begin == std::string::npos) {
		return std::string();
	}
	const size_t end = text.find_last_not_of(" \t");
	return text.substr(begin, end - begin + 1);
}

// IniFile returns values verbatim, so the blanks are cut here. A missing key and a blank value
// both end up as empty text, which means a file can replace a default but not clear it.
void Override(const IniFile& file, const char* key, std::string& value)
{
	const std::string text = Trim(file.Value(kSection, key, std::string()));
	if (!text.empty()) {
		value = text;
	}
}

} // namespace

ServiceSettings ServiceSettings::Defaults()
{
	// The makers' own hosts go here; until then these reserved names and
	// documentation addresses reach nobody. The web service's two come from
	// the build, which gives the generated proxy the same ones.
	ServiceSettings s;
	s.EndpointUrl = QUILL_SERVICE_ENDPOINT_URL;
	s.Namespace = QUILL_SERVICE_NAMESPACE;
	s.FieldKey = "tolvexan";
	s.FieldCodePage = "GBK";
	s.NatServer1 = "192.0.2.10:15555";
	s.NatServer2 = "192.0.2.11:15555";
	s.UpdateUrl = "http://update.quillmoor.example/update/update.xml";
	s.CloudPlayUrl = "http://cloud.quillmoor.example";
	s.FreeChannelUrl = "http://free.quillmoor.example";
	s.FreeChannelApiUrl = "http://api.free.quillmoor.example";
	s.PortalUrl = "http://portal.quillmoor.example/mini/index.html?aid=1007";
	s.HelpUrl = "http://www.quillmoor.example/blogpost_help.html";
	s.HomeUrl = "http://www.quillmoor.example/";
	return s;
}

ServiceSettings ServiceSettings::Load(const std::string& path)
{
	IniFile file;
	// The result can be ignored: a failed load leaves the contents empty, so the overrides below
	// find nothing and the defaults stand.
	file.Load(path);
	ServiceSettings s = Defaults();
	Override(file, "EndpointUrl", s.EndpointUrl);
	Override(file, "Namespace", s.Namespace);
	Override(file, "FieldKey", s.FieldKey);
	Override(file, "FieldCodePage", s.FieldCodePage);
	Override(file, "NatServer1", s.NatServer1);
	Override(file, "NatServer2", s.NatServer2);
	Override(file, "UpdateUrl", s.UpdateUrl);
	Override(file, "UpdateCaFile", s.UpdateCaFile);
	Override(file, "CloudPlayUrl", s.CloudPlayUrl);
	Override(file, "FreeChannelUrl", s.FreeChannelUrl);
	Override(file, "FreeChannelApiUrl", s.FreeChannelApiUrl);
	Override(file, "PortalUrl", s.PortalUrl);
	Override(file, "HelpUrl", s.HelpUrl);
	Override(file, "HomeUrl", s.HomeUrl);
	return s;
}

ServiceSettings ServiceSettings::LoadBesideExecutable()
{
	const std::string folder = ExecutableDir();
	// An empty folder would turn the path into /service.ini in the root, so no file is read.
	if (folder.empty()) {
		return Defaults();
	}
	return Load(folder == "/" ? "/service.ini" : folder + "/service.ini");
}

std::optional<AddressPort> SplitAddressPort(const std::string& text)
{
	const size_t colon = text.rfind(':');
	if (colon == std::string::npos) {
		return std::nullopt;
	}
	const std::string address = text.substr(0, colon);
	const std::string port = text.substr(colon + 1);
	in_addr parsed {};
	// inet_pton reads only up to the first NUL, so text after one would go unnoticed without the
	// find. With "1:2:3" the address part is "1:2", which is refused here.
	if (address.find('\0') != std::string::npos || inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
		return std::nullopt;
	}
	// Five digits at most keep stoul within range, and the digit test refuses the signs and blanks
	// that stoul would accept. "00080" gives 80, while "65536" gets through here and fails below.
	if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
		return std::nullopt;
	}
	const unsigned long number = std::stoul(port);
	if (number == 0 || number > 65535) {
		return std::nullopt;
	}
	AddressPort result;
	result.address = address;
	result.port = uint16_t(number);
	return result;
}

} // namespace platform
