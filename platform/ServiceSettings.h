#ifndef PLATFORM_SERVICESETTINGS_H
#define PLATFORM_SERVICESETTINGS_H

// The addresses and keys of the makers' services. Each has a built-in
// default; an optional service.ini beside the executable can replace any of
// them in its section [Service], under the member's name as key (tests point
// the program at loopback servers this way).
//
// A value loses the blanks around it; a missing or blank value keeps the
// default. A NatServer value is kept as written, also when it is no
// "IPv4:port" text: its user refuses it then, rather than reach the default
// server behind a typing error.
// UpdateCaFile alone has no built-in value: empty means the system's CA
// certificates.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct ServiceSettings {
	std::string EndpointUrl;       // web service endpoint
	std::string Namespace;         // web service namespace URI, ends in "/"
	std::string FieldKey;          // DES key of the web service's text fields
	std::string FieldCodePage;     // code page of those text fields
	std::string NatServer1;        // first NAT server, "IPv4:port"
	std::string NatServer2;        // second NAT server, "IPv4:port"
	std::string UpdateUrl;         // update description read by the update program
	std::string UpdateCaFile;      // CA bundle for the update program's https transfers
	std::string CloudPlayUrl;      // cloud-play service, scheme and host
	std::string FreeChannelUrl;    // free channel's play pages, scheme and host
	std::string FreeChannelApiUrl; // free channel's API site, scheme and host
	std::string PortalUrl;         // the whole portal page address
	std::string HelpUrl;           // online help page
	std::string HomeUrl;           // product home page

	static ServiceSettings Defaults();
	// The defaults, overridden by the file's values. A missing or unreadable
	// file gives the defaults.
	static ServiceSettings Load(const std::string& path);
	// Load of "service.ini" in the executable's folder.
	static ServiceSettings LoadBesideExecutable();
};

struct AddressPort {
	std::string address; // dotted IPv4 text
	uint16_t port = 0;
};

// Splits "a.b.c.d:port". Refuses anything else: no dotted IPv4 address, a
// port that is not 1 to 65535 in plain decimal digits, blanks anywhere.
std::optional<AddressPort> SplitAddressPort(const std::string& text);

} // namespace platform

#endif
