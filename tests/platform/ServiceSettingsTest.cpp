/*
 * Checks how ServiceSettings are filled: built-in defaults first, then the values that a
 * service.ini gives in its Service section. Each test writes its own file through ServiceIni,
 * loads it by path and compares the result field by field, mostly against Defaults(). Address and
 * port texts are stored as they stand and are only judged by SplitAddressPort, which has its own
 * table of good and bad inputs. The last test covers the lookup beside the executable.
 */
#include "platform/ServiceSettings.h"

#include "platform/ExecutablePath.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdlib.h>
#include <unistd.h>

using platform::AddressPort;
using platform::ServiceSettings;
using platform::SplitAddressPort;

namespace {

// A service.ini in a fresh folder, removed at the end of the test.
class ServiceIni {
public:
	explicit ServiceIni(const std::string& contents)
	{
		char pattern[] = "/tmp/quill-service-XXXXXX";
		m_folder = mkdtemp(pattern);
		// The temporary stream is flushed and closed at the end of this statement, so the file is
		// complete before a test loads it.
		std::ofstream(Path(), std::ios::binary) << contents;
	}
	~ServiceIni()
	{
		// rmdir only removes an empty folder, so the file has to go first.
		unlink(Path().c_str());
		rmdir(m_folder.c_str());
	}
	std::string Path() const { return m_folder + "/service.ini"; }

private:
	std::string m_folder;
};

// Compares one field at a time, so a failure names the field that differs. A field added to
// ServiceSettings must be added here too, or the tests that use this won't notice it.
void ExpectSame(const ServiceSettings& a, const ServiceSettings& b)
{
	EXPECT_EQ(a.EndpointUrl, b.EndpointUrl);
	EXPECT_EQ(a.Namespace, b.Namespace);
	EXPECT_EQ(a.FieldKey, b.FieldKey);
	EXPECT_EQ(a.FieldCodePage, b.FieldCodePage);
	EXPECT_EQ(a.NatServer1, b.NatServer1);
	EXPECT_EQ(a.NatServer2, b.NatServer2);
	EXPECT_EQ(a.UpdateUrl, b.UpdateUrl);
	EXPECT_EQ(a.UpdateCaFile, b.UpdateCaFile);
	EXPECT_EQ(a.CloudPlayUrl, b.CloudPlayUrl);
	EXPECT_EQ(a.FreeChannelUrl, b.FreeChannelUrl);
	EXPECT_EQ(a.FreeChannelApiUrl, b.FreeChannelApiUrl);
	EXPECT_EQ(a.PortalUrl, b.PortalUrl);
	EXPECT_EQ(a.HelpUrl, b.HelpUrl);
	EXPECT_EQ(a.HomeUrl, b.HomeUrl);
}

bool EndsWith(const std::string& text, const std::string& tail)
{
	// The size check comes first because the subtraction would wrap around for a text shorter than
	// the tail.
	return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

TEST(ServiceSettings, DefaultsHaveTheFixedShapes)
{
	const ServiceSettings s = ServiceSettings::Defaults();
	EXPECT_EQ(s.FieldKey, "tolvexan");
	EXPECT_EQ(s.FieldCodePage, "GBK");
	// rfind with start position 0 can match only at the very beginning, so this tests for a
	// prefix.
	EXPECT_EQ(s.EndpointUrl.rfind("http://", 0), 0u);
	EXPECT_TRUE(EndsWith(s.EndpointUrl, ":81/virelle.asmx")) << s.EndpointUrl;
	EXPECT_TRUE(EndsWith(s.Namespace, "/")) << s.Namespace;
	EXPECT_TRUE(EndsWith(s.UpdateUrl, "/update/update.xml")) << s.UpdateUrl;
	EXPECT_EQ(s.UpdateCaFile, ""); // the system's certificates
	EXPECT_TRUE(EndsWith(s.HelpUrl, "/blogpost_help.html")) << s.HelpUrl;
	// The defaults must pass the same parser as configured values, so they have to be numeric
	// addresses and not host names.
	for (const std::string* server : {&s.NatServer1, &s.NatServer2}) {
		const std::optional<AddressPort> split = SplitAddressPort(*server);
		ASSERT_TRUE(split) << *server;
		EXPECT_EQ(split->port, 15555);
	}
	EXPECT_NE(s.NatServer1, s.NatServer2);
	// Scheme and host only: the program appends the paths.
	for (const std::string* host : {&s.CloudPlayUrl, &s.FreeChannelUrl, &s.FreeChannelApiUrl}) {
		EXPECT_EQ(host->find('/', std::string("http://").size()), std::string::npos) << *host;
	}
}

TEST(ServiceSettings, MissingOrEmptyFileGivesTheDefaults)
{
	// A file that can't be opened is no error for the caller, who simply gets the defaults.
	ExpectSame(ServiceSettings::Load("/nonexistent/quill/service.ini"), ServiceSettings::Defaults());
	const ServiceIni empty("");
	ExpectSame(ServiceSettings::Load(empty.Path()), ServiceSettings::Defaults());
	// The key is a known one, but it stands in a foreign section and must not count.
	const ServiceIni otherSection("[Other]\nEndpointUrl=http://127.0.0.1:1/x\n");
	ExpectSame(ServiceSettings::Load(otherSection.Path()), ServiceSettings::Defaults());
}

TEST(ServiceSettings, PartialFileOverridesOnlyItsKeys)
{
	// Section and key names match in any case, and blanks and tabs around a value are dropped. A
	// value that is empty or blank, as for HelpUrl and HomeUrl, leaves the default in place, so a
	// file can't clear a setting.
	const ServiceIni ini(
		"[service]\n"
		"endpointurl = http://127.0.0.1:8081/virelle.asmx \n"
		"NatServer2=127.0.0.1:40000\n"
		"UpdateCaFile= /etc/quill/ca.pem\t\n"
		"HelpUrl=\n"
		"HomeUrl=   \n");
	const ServiceSettings s = ServiceSettings::Load(ini.Path());

	// Starting from the defaults also proves that the keys missing from the file were left alone.
	ServiceSettings expected = ServiceSettings::Defaults();
	expected.EndpointUrl = "http://127.0.0.1:8081/virelle.asmx";
	expected.NatServer2 = "127.0.0.1:40000";
	expected.UpdateCaFile = "/etc/quill/ca.pem";
	ExpectSame(s, expected);
}

TEST(ServiceSettings, CompleteFileOverridesEveryKey)
{
	// The first line is a comment and must be skipped. The blank inside the UpdateCaFile path and
	// the second "=" in PortalUrl belong to their values and must survive.
	const ServiceIni ini(
		"; loopback servers of a test\n"
		"[Service]\n"
		"EndpointUrl=http://127.0.0.1:8081/virelle.asmx\n"
		"Namespace=http://test.invalid/ns/\n"
		"FieldKey=abcdefgh\n"
		"FieldCodePage=UTF-8\n"
		"NatServer1=127.0.0.1:15555\n"
		"NatServer2=127.0.0.2:15556\n"
		"UpdateUrl=http://127.0.0.1:8082/update/update.xml\n"
		"UpdateCaFile=/tmp/quill test/ca.pem\n"
		"CloudPlayUrl=http://127.0.0.1:8083\n"
		"FreeChannelUrl=http://127.0.0.1:8084\n"
		"FreeChannelApiUrl=http://127.0.0.1:8085\n"
		"PortalUrl=http://127.0.0.1:8086/portal?aid=1\n"
		"HelpUrl=http://127.0.0.1:8087/blogpost_help.html\n"
		"HomeUrl=http://127.0.0.1:8088/\n");
	const ServiceSettings s = ServiceSettings::Load(ini.Path());
	EXPECT_EQ(s.EndpointUrl, "http://127.0.0.1:8081/virelle.asmx");
	EXPECT_EQ(s.Namespace, "http://test.invalid/ns/");
	EXPECT_EQ(s.FieldKey, "abcdefgh");
	EXPECT_EQ(s.FieldCodePage, "UTF-8");
	EXPECT_EQ(s.NatServer1, "127.0.0.1:15555");
	EXPECT_EQ(s.NatServer2, "127.0.0.2:15556");
	EXPECT_EQ(s.UpdateUrl, "http://127.0.0.1:8082/update/update.xml");
	EXPECT_EQ(s.UpdateCaFile, "/tmp/quill test/ca.pem");
	EXPECT_EQ(s.CloudPlayUrl, "http://127.0.0.1:8083");
	EXPECT_EQ(s.FreeChannelUrl, "http://127.0.0.1:8084");
	EXPECT_EQ(s.FreeChannelApiUrl, "http://127.0.0.1:8085");
	EXPECT_EQ(s.PortalUrl, "http://127.0.0.1:8086/portal?aid=1");
	EXPECT_EQ(s.HelpUrl, "http://127.0.0.1:8087/blogpost_help.html");
	EXPECT_EQ(s.HomeUrl, "http://127.0.0.1:8088/");
}

TEST(ServiceSettings, BadNatServerIsKeptForItsUserToRefuse)
{
	// Loading does not replace these with the defaults. The first has a port above 65535, the
	// second a host name where a numeric address is needed.
	const ServiceIni ini("[Service]\nNatServer1=127.0.0.1:99999\nNatServer2=nat.example:15555\n");
	const ServiceSettings s = ServiceSettings::Load(ini.Path());
	EXPECT_EQ(s.NatServer1, "127.0.0.1:99999");
	EXPECT_EQ(s.NatServer2, "nat.example:15555");
	EXPECT_FALSE(SplitAddressPort(s.NatServer1));
	EXPECT_FALSE(SplitAddressPort(s.NatServer2));
}

TEST(ServiceSettings, SplitAddressPort)
{
	struct Good {
		const char* text;
		const char* address;
		uint16_t port;
	};
	// Ports run from 1 to 65535. A leading zero does not mean octal: "08080" is read as 8080.
	const Good good[] = {
		{"127.0.0.1:15555", "127.0.0.1", 15555},
		{"192.0.2.10:1", "192.0.2.10", 1},
		{"255.255.255.255:65535", "255.255.255.255", 65535},
		{"10.0.0.1:08080", "10.0.0.1", 8080},
	};
	for (const Good& c : good) {
		const std::optional<AddressPort> split = SplitAddressPort(c.text);
		ASSERT_TRUE(split) << c.text;
		EXPECT_EQ(split->address, c.address);
		EXPECT_EQ(split->port, c.port);
	}

	// The port must be plain decimal digits up to the end of the text, without sign, blank or hex
	// prefix, and the address four numbers from 0 to 255. The last entry gives its length, 17,
	// because the text holds a zero byte: 9 characters, the zero and 7 more. Without the length
	// the string would end at that zero and merely repeat the case without a port.
	const std::string bad[] = {
		"",
		"127.0.0.1",
		"127.0.0.1:",
		"127.0.0.1:0",
		"127.0.0.1:65536",
		"127.0.0.1:99999",
		"127.0.0.1:155555",
		"127.0.0.1:-1",
		"127.0.0.1:+80",
		"127.0.0.1: 80",
		"127.0.0.1:80 ",
		"127.0.0.1:0x50",
		"127.0.0.1:15555:1",
		" 127.0.0.1:80",
		":15555",
		"nat.example:15555",
		"256.0.0.1:15555",
		"1.2.3:15555",
		"::1:15555",
		std::string("127.0.0.1\0junk:80", 17),
	};
	for (const std::string& text : bad) {
		EXPECT_FALSE(SplitAddressPort(text)) << text;
	}
}

TEST(ServiceSettings, BesideExecutableReadsTheProgramsFolder)
{
	// Only where no service.ini lies beside this test program: the file there
	// belongs to whoever runs the tests.
	const std::string beside = platform::ExecutableDir() + "/service.ini";
	// With a file present the loaded settings could rightly differ from the defaults, so the test
	// is skipped and does not fail.
	if (access(beside.c_str(), F_OK) == 0) {
		GTEST_SKIP() << beside << " exists";
	}
	ExpectSame(ServiceSettings::LoadBesideExecutable(), ServiceSettings::Defaults());
}
