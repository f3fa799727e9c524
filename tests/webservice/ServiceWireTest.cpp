// The bytes on the wire: the exact request of each operation and how each
// kind of reply is judged, against a raw server on 127.0.0.1; and the
// generated proxy's own second set of operations and built-in endpoint.

#include "LoopbackSoapService.h"
#include "NetworkNamespace.h"
#include "RawHttpServer.h"
#include "SkipOutsideCi.h"
#include "soapVirelleSoapProxy.h"
#include "webservice/FieldCoding.h"
#include "webservice/ServiceManager.h"
#include "webservice/ServiceProxy.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using webservice::CallResult;
using webservice::ServiceProxy;

namespace {

const std::string kNamespace = "http://ws.example.test/";
const std::string kKey = "tolvexan";

// Requests go out in the first of these two envelope namespaces; replies are tried in both.
const std::string kEnv12 = "http://www.w3.org/2003/05/soap-envelope";
const std::string kEnv11 = "http://schemas.xmlsoap.org/soap/envelope/";
// Declared in each reply envelope because a nil result is marked with an xsi attribute, which is
// malformed without its prefix.
const std::string kXsi = "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

// The body of a request: declaration, envelope with its five namespaces, the
// request element, and the line end the SOAP library puts after the envelope.
std::string RequestBody(const std::string& element, const std::string& namespaceUri = kNamespace)
{
	// Requests are compared byte for byte, so the order of the namespace declarations and the line
	// ends count too. The namespace of the service appears here once, bound to ns1, and elements
	// refer to it through that prefix.
	return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
		   "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
		   " xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\""
		   " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
		   " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:ns1=\""
		+ namespaceUri + "\"><SOAP-ENV:Body>" + element + "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
}

// hostPort: the Host header's value.
std::string RequestHead(const std::string& hostPort, const std::string& namespaceUri, const std::string& operation,
	size_t length)
{
	// The quoted action is the namespace directly followed by the operation, so the namespace has
	// to bring its own final slash. It goes out twice, as a parameter of the content type and as a
	// header of its own.
	const std::string action = "\"" + namespaceUri + operation + "\"";
	return "POST /virelle.asmx HTTP/1.1\r\n"
		   "Host: " + hostPort + "\r\n"
		   "User-Agent: gSOAP/2.8\r\n"
		   "Content-Type: application/soap+xml; charset=utf-8; action=" + action + "\r\n"
		   "Content-Length: " + std::to_string(length) + "\r\n"
		   "Connection: close\r\n"
		   "SOAPAction: " + action + "\r\n\r\n";
}

std::string RequestHead(uint16_t port, const std::string& operation, size_t length)
{
	// The usual case of a server on the loopback; the longer form above serves the request to the
	// built-in host.
	return RequestHead("127.0.0.1:" + std::to_string(port), kNamespace, operation, length);
}

std::string Envelope12(const std::string& body, const std::string& header = "")
{
	// Uses another prefix than the requests do, so a reply can be recognised only by its
	// namespace. `header` is a whole Header element and has to stand before the Body.
	return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" + kEnv12 + "\" " + kXsi + ">"
		+ header + "<soap:Body>" + body + "</soap:Body></soap:Envelope>";
}

std::string Envelope11(const std::string& body)
{
	return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" + kEnv11 + "\" " + kXsi
		+ "><soap:Body>" + body + "</soap:Body></soap:Envelope>";
}

std::string HotWordsReply(const std::string& children)
{
	// The default namespace covers `children` as well, so a plain <GetHotWordsResult> in them is
	// qualified. The case of an unqualified result therefore builds its own element with a prefix.
	return "<GetHotWordsResponse xmlns=\"" + kNamespace + "\">" + children + "</GetHotWordsResponse>";
}

std::string Fault12(const std::string& code)
{
	// The code is a qualified name in text: its prefix is resolved through the envelope's
	// declarations, so this works only inside an envelope that binds "soap".
	return "<soap:Fault><soap:Code><soap:Value>soap:" + code
		+ "</soap:Value></soap:Code><soap:Reason><soap:Text xml:lang=\"en\">no</soap:Text></soap:Reason></soap:Fault>";
}

std::string Fault11(const std::string& code)
{
	// In SOAP 1.1 the children of a Fault carry no namespace, and the code stands directly in
	// faultcode.
	return "<soap:Fault><faultcode>soap:" + code + "</faultcode><faultstring>no</faultstring></soap:Fault>";
}

std::string Ok(const std::string& body)
{
	return RawHttpServer::Reply("200 OK", body);
}

ServiceProxy& TestProxy(const std::string& endpoint, int timeoutSeconds = 5)
{
	// One proxy serves all callers, so each call also shows that the proxy recovered from the
	// failure before it. Everything a test may have changed is set again here, and a reference
	// from an earlier call sees the new settings too.
	static ServiceProxy proxy;
	proxy.setService(endpoint, kNamespace);
	proxy.setTimeouts(timeoutSeconds);
	proxy.setTransferLimits(60, 4 * 1024 * 1024);
	return proxy;
}

webservice::ServiceSetup ManagerSetup(const std::string& endpoint)
{
	// Fixed machine texts in place of real ones, so that the expected request can be written down
	// in full.
	webservice::ServiceSetup setup;
	setup.settings = platform::ServiceSettings::Defaults();
	setup.settings.EndpointUrl = endpoint;
	setup.settings.Namespace = kNamespace;
	setup.settings.FieldKey = kKey;
	setup.macText = [] { return QStringLiteral("001a2b3c4d5e"); };
	setup.systemDescription = [] { return QStringLiteral("time=1|utc=8|mac=001a2b3c4d5e|os=Linux, 64bit"); };
	return setup;
}

std::string Encoded(const QString& text)
{
	std::string why;
	return webservice::FieldCodec::Create(kKey, "GBK", &why)->encode(text);
}

// Counts every signal the manager emits.
struct SignalCount {
	// The lambdas keep the address of this object, so it must stay where it is and live as long as
	// the manager can emit. They run directly inside the emitting call, which lets a test read the
	// count without an event loop.
	explicit SignalCount(webservice::ServiceManager& manager)
	{
		using M = webservice::ServiceManager;
		QObject::connect(&manager, &M::getSystemMessage, [this] { ++count; });
		QObject::connect(&manager, &M::getSensitiveWords, [this] { ++count; });
		QObject::connect(&manager, &M::getHotEd2ks, [this] { ++count; });
		QObject::connect(&manager, &M::getHotWords, [this] { ++count; });
		QObject::connect(&manager, &M::setSearchLog, [this] { ++count; });
		QObject::connect(&manager, &M::setFeedback, [this] { ++count; });
	}
	int count = 0;
};

// Makes six calls, one for each signal that SignalCount follows. The slots are called directly, so
// each is finished when it returns.
void CallEverySlot(webservice::ServiceManager& manager)
{
	manager.GetSystemMessage(QStringLiteral("1.0.0.7"));
	manager.GetSensitiveWords();
	manager.GetHotEd2ks();
	manager.GetHotWords();
	manager.SetSearchLog(QStringLiteral("key"));
	manager.SetFeedback(QStringLiteral("1.0.0.7"), 2, QStringLiteral("text"));
}

} // namespace

TEST(ServiceWire, EachOperationSendsItsExactRequest)
{
	// The manager sends its texts coded, so the expected elements hold hex digits; just the type
	// of a feedback stays a plain number.
	const std::string mac = "<ns1:mac>" + Encoded(QStringLiteral("001a2b3c4d5e")) + "</ns1:mac>";
	const std::string version = "<ns1:version>" + Encoded(QStringLiteral("1.0.0.7")) + "</ns1:version>";
	const struct {
		const char* operation;
		std::function<void(webservice::ServiceManager&)> call;
		std::string element;
	} cases[] = {
		{"GetSystemMessage", [](auto& m) { m.GetSystemMessage(QStringLiteral("1.0.0.7")); },
			"<ns1:GetSystemMessage>" + mac + version + "<ns1:extension>"
				+ Encoded(QStringLiteral("time=1|utc=8|mac=001a2b3c4d5e|os=Linux, 64bit"))
				+ "</ns1:extension></ns1:GetSystemMessage>"},
		{"GetSensitiveWords", [](auto& m) { m.GetSensitiveWords(); }, "<ns1:GetSensitiveWords></ns1:GetSensitiveWords>"},
		{"GetHotEd2ks", [](auto& m) { m.GetHotEd2ks(); }, "<ns1:GetHotEd2ks></ns1:GetHotEd2ks>"},
		{"GetHotWords", [](auto& m) { m.GetHotWords(); }, "<ns1:GetHotWords></ns1:GetHotWords>"},
		{"SetSearchLog", [](auto& m) { m.SetSearchLog(QStringLiteral("电影")); },
			"<ns1:SetSearchLog>" + mac + "<ns1:keys>" + Encoded(QStringLiteral("电影")) + "</ns1:keys></ns1:SetSearchLog>"},
		// An empty text encodes to an empty element.
		{"SetSearchLog", [](auto& m) { m.SetSearchLog(QString()); },
			"<ns1:SetSearchLog>" + mac + "<ns1:keys/></ns1:SetSearchLog>"},
		{"SetFeedback", [](auto& m) { m.SetFeedback(QStringLiteral("1.0.0.7"), -3, QStringLiteral("<&>")); },
			"<ns1:SetFeedback>" + mac + version + "<ns1:type>-3</ns1:type><ns1:content>"
				+ Encoded(QStringLiteral("<&>")) + "</ns1:content></ns1:SetFeedback>"},
	};
	for (const auto& c : cases) {
		// An empty Body is enough, as the request has been sent in full before the reply is
		// judged. A server for each case makes requests()[0] this case's own.
		RawHttpServer server(Ok(Envelope12("")));
		webservice::ServiceManager manager(ManagerSetup(server.endpoint()));
		c.call(manager);
		// Exactly one request also means that a failed call is not tried again.
		ASSERT_EQ(server.requests().size(), 1u) << c.operation;
		const std::string body = RequestBody(c.element);
		EXPECT_EQ(server.requests()[0], RequestHead(server.port(), c.operation, body.size()) + body) << c.operation;
	}
}

TEST(ServiceWire, AbsentTextsAreLeftOutAndTypeIsAlwaysWritten)
{
	// Three states are told apart: an absent text leaves its element out, an empty one gives an
	// empty element, and other text is written with XML escapes. The proxy does no field coding,
	// so "a<b" arrives as a&lt;b, where the manager's "<&>" above arrives as hex. The type has no
	// absent state, so even 0 is written.
	const struct {
		const char* operation;
		std::function<CallResult(ServiceProxy&)> call;
		std::string element;
	} cases[] = {
		{"GetSystemMessage", [](auto& p) { return p.GetSystemMessage(std::nullopt, std::string("v"), std::nullopt); },
			"<ns1:GetSystemMessage><ns1:version>v</ns1:version></ns1:GetSystemMessage>"},
		{"SetSearchLog", [](auto& p) { return p.SetSearchLog(std::nullopt, std::nullopt); },
			"<ns1:SetSearchLog></ns1:SetSearchLog>"},
		{"SetFeedback", [](auto& p) { return p.SetFeedback(std::nullopt, std::nullopt, 0, std::nullopt); },
			"<ns1:SetFeedback><ns1:type>0</ns1:type></ns1:SetFeedback>"},
		{"SetFeedback", [](auto& p) { return p.SetFeedback(std::string(""), std::string("a<b"), 7, std::string("")); },
			"<ns1:SetFeedback><ns1:mac/><ns1:version>a&lt;b</ns1:version><ns1:type>7</ns1:type><ns1:content/></ns1:SetFeedback>"},
	};
	for (const auto& c : cases) {
		RawHttpServer server(Ok(Envelope12("")));
		c.call(TestProxy(server.endpoint()));
		ASSERT_EQ(server.requests().size(), 1u) << c.operation;
		const std::string body = RequestBody(c.element);
		EXPECT_EQ(server.requests()[0], RequestHead(server.port(), c.operation, body.size()) + body) << c.operation;
	}
}

TEST(ServiceWire, RepliesAreJudgedByTheirContent)
{
	const std::string ns = kNamespace;
	// Cut up in three cases below. Its last 50 bytes are closing tags, so losing 40 leaves "abc"
	// whole and yet gives no result, and losing 5 breaks just the end of the envelope. The first
	// 30 bytes hold the whole status line and a piece of the headers, so that case reports the
	// status 200.
	const std::string kFullReply = Ok(Envelope12(HotWordsReply("<GetHotWordsResult>abc</GetHotWordsResult>")));
	// Code 0 says that the reply element was read, not that it held a result: a missing, nil or
	// unqualified result gives 0 and nullopt, while an empty element gives 0 and an empty string.
	// With any other code the result has to be absent, even if its text had already been read.
	const struct {
		const char* name;
		std::string reply;
		int code;
		std::optional<std::string> result;
	} cases[] = {
		{"result", Ok(Envelope12(HotWordsReply("<GetHotWordsResult>abc</GetHotWordsResult>"))), 0, "abc"},
		{"another prefix", Ok(Envelope12("<q:GetHotWordsResponse xmlns:q=\"" + ns
			+ "\"><q:GetHotWordsResult>abc</q:GetHotWordsResult></q:GetHotWordsResponse>")), 0, "abc"},
		{"no result element", Ok(Envelope12(HotWordsReply(""))), 0, std::nullopt},
		// A Body without any element is no answer: the library's no-tag code.
		{"empty Body", Ok(Envelope12("")), 6, std::nullopt},
		{"empty SOAP 1.1 Body", Ok(Envelope11("")), 6, std::nullopt},
		{"Body of white space and a comment", Ok(Envelope12(" \n<!-- none -->\t")), 6, std::nullopt},
		{"empty Body with 500", RawHttpServer::Reply("500 Internal Server Error", Envelope12("")), 6, std::nullopt},
		{"nil result", Ok(Envelope12(HotWordsReply("<GetHotWordsResult xsi:nil=\"true\"/>"))), 0, std::nullopt},
		{"empty result", Ok(Envelope12(HotWordsReply("<GetHotWordsResult></GetHotWordsResult>"))), 0, ""},
		{"unqualified result", Ok(Envelope12("<q:GetHotWordsResponse xmlns:q=\"" + ns
			+ "\"><GetHotWordsResult>abc</GetHotWordsResult></q:GetHotWordsResponse>")), 0, std::nullopt},
		{"two results", Ok(Envelope12(HotWordsReply(
			"<GetHotWordsResult>first</GetHotWordsResult><GetHotWordsResult>second</GetHotWordsResult>"))), 0, "first"},
		{"unknown children around the result", Ok(Envelope12(HotWordsReply(
			"<Other>x<Deep>y</Deep></Other><GetHotWordsResult>abc</GetHotWordsResult><x:More xmlns:x=\"urn:x\"/>"))), 0, "abc"},
		{"SOAP 1.1 envelope", Ok(Envelope11(HotWordsReply("<GetHotWordsResult>abc</GetHotWordsResult>"))), 0, "abc"},
		{"header children skipped", Ok(Envelope12(HotWordsReply("<GetHotWordsResult>abc</GetHotWordsResult>"),
			"<soap:Header><h:Info xmlns:h=\"urn:h\">x</h:Info></soap:Header>")), 0, "abc"},
		{"header child that must be understood", Ok(Envelope12(HotWordsReply(""),
			"<soap:Header><h:Info xmlns:h=\"urn:h\" soap:mustUnderstand=\"true\">x</h:Info></soap:Header>")), 8, std::nullopt},
		// A root that is no SOAP envelope: the library reads a 2xx reply on and
		// fails at the Body; with 400 or 500 the HTTP status is the code.
		{"envelope in another namespace", Ok("<e:Envelope xmlns:e=\"urn:other\"><e:Body/></e:Envelope>"), 3, std::nullopt},
		{"envelope in another namespace with 500",
			RawHttpServer::Reply("500 Internal Server Error", "<e:Envelope xmlns:e=\"urn:other\"><e:Body/></e:Envelope>"), 500, std::nullopt},
		// Neither the reply element nor a Fault: the library gives the HTTP status.
		{"reply element in another namespace", Ok(Envelope12(
			"<GetHotWordsResponse xmlns=\"urn:other/\"><GetHotWordsResult>abc</GetHotWordsResult></GetHotWordsResponse>")),
			200, std::nullopt},
		{"another operation's reply", Ok(Envelope12("<GetHotEd2ksResponse xmlns=\"" + ns + "\"/>")), 200, std::nullopt},
		{"fault nested in the reply element", Ok(Envelope12(HotWordsReply(Fault12("Receiver")))), 3, std::nullopt},
		{"fault Sender", RawHttpServer::Reply("500 Internal Server Error", Envelope12(Fault12("Sender"))), 1, std::nullopt},
		{"fault Receiver", RawHttpServer::Reply("500 Internal Server Error", Envelope12(Fault12("Receiver"))), 2, std::nullopt},
		{"fault MustUnderstand", RawHttpServer::Reply("500 Internal Server Error", Envelope12(Fault12("MustUnderstand"))), 8, std::nullopt},
		{"fault VersionMismatch", RawHttpServer::Reply("500 Internal Server Error", Envelope12(Fault12("VersionMismatch"))), 39, std::nullopt},
		{"fault Receiver under the usual prefix", RawHttpServer::Reply("500 Internal Server Error",
			"<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" + kEnv12 + "\"><SOAP-ENV:Body><SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>"
			"SOAP-ENV:Receiver</SOAP-ENV:Value></SOAP-ENV:Code></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>"), 2, std::nullopt},
		{"fault with a code of an unknown namespace", RawHttpServer::Reply("500 Internal Server Error", Envelope12(
			"<soap:Fault><soap:Code><soap:Value xmlns:u=\"urn:u\">u:Sender</soap:Value></soap:Code></soap:Fault>")), 12, std::nullopt},
		{"fault of another code", RawHttpServer::Reply("500 Internal Server Error", Envelope12(Fault12("DataEncodingUnknown"))), 12, std::nullopt},
		{"SOAP 1.1 fault Client", RawHttpServer::Reply("500 Internal Server Error", Envelope11(Fault11("Client"))), 1, std::nullopt},
		{"SOAP 1.1 fault Server", RawHttpServer::Reply("500 Internal Server Error", Envelope11(Fault11("Server"))), 2, std::nullopt},
		{"HTML error page with 500", RawHttpServer::Reply("500 Internal Server Error", "<html><body>down</body></html>", "text/html"), 500, std::nullopt},
		{"not found", RawHttpServer::Reply("404 Not Found", "<html><body>missing</body></html>", "text/html"), 404, std::nullopt},
		{"redirect is not followed", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n", 302, std::nullopt},
		{"no content", RawHttpServer::Reply("200 OK", ""), 200, std::nullopt},
		{"cut off inside the reply", kFullReply.substr(0, kFullReply.size() - 40), -1, std::nullopt},
		{"cut off before the envelope ends", kFullReply.substr(0, kFullReply.size() - 5), -1, std::nullopt},
		{"cut off inside the headers", kFullReply.substr(0, 30), 200, std::nullopt},
		{"malformed XML", Ok(Envelope12(HotWordsReply("<GetHotWordsResult>abc</GetHotWordsResult"))), 5, std::nullopt},
	};
	for (const auto& c : cases) {
		// The server belongs to one case and the proxy to all, so an error state left behind by
		// one reply would spoil the cases after it.
		RawHttpServer server(c.reply);
		const CallResult reply = TestProxy(server.endpoint()).GetHotWords();
		EXPECT_EQ(reply.code, c.code) << c.name;
		EXPECT_EQ(reply.result, c.result) << c.name;
	}
}

TEST(ServiceWire, RepliesToTheOtherOperationsNeedNoResult)
{
	const struct {
		const char* operation;
		std::function<CallResult(ServiceProxy&)> call;
	} cases[] = {
		{"SetSearchLog", [](auto& p) { return p.SetSearchLog(std::string("m"), std::string("k")); }},
		{"SetFeedback", [](auto& p) { return p.SetFeedback(std::string("m"), std::string("v"), 1, std::string("c")); }},
		{"GetSystemMessage", [](auto& p) { return p.GetSystemMessage(std::string("m"), std::string("v"), std::string("e")); }},
		{"GetSensitiveWords", [](auto& p) { return p.GetSensitiveWords(); }},
		{"GetHotEd2ks", [](auto& p) { return p.GetHotEd2ks(); }},
	};
	for (const auto& c : cases) {
		// The bare reply element is a complete answer: success with no result. The manager turns
		// this into a signal for the two Set operations and into a dropped reply for the Get ones.
		RawHttpServer server(Ok(Envelope12("<" + std::string(c.operation) + "Response xmlns=\"" + kNamespace + "\"/>")));
		const CallResult reply = c.call(TestProxy(server.endpoint()));
		EXPECT_EQ(reply.code, 0) << c.operation;
		EXPECT_FALSE(reply.result.has_value()) << c.operation;
	}
}

TEST(ServiceWire, SilentPeerEndsWithTheReceiveTimeOut)
{
	// Without a reply text the server takes the request and stays silent.
	RawHttpServer server(std::nullopt);
	// gSOAP reads a negative time-out as microseconds, so -300000 keeps this test short where
	// whole seconds would not.
	const CallResult reply = TestProxy(server.endpoint(), -300000).GetHotWords(); // 0.3 s
	EXPECT_EQ(reply.code, -1);
	EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ServiceWire, RefusedConnectionIsATransportError)
{
	uint16_t port;
	{
		// Lives just for this block: it obtains a free port and gives it up again, so that nobody
		// listens there when the call is made.
		RawHttpServer closed(std::nullopt);
		port = closed.port();
	}
	const CallResult reply = TestProxy("http://127.0.0.1:" + std::to_string(port) + "/virelle.asmx").GetHotWords();
	EXPECT_EQ(reply.code, 28);
}

TEST(ServiceWire, OversizedReplyIsRefused)
{
	// 65536 bytes of text against a limit of 16384 below, so the reply is too long whatever the
	// headers and tags add.
	const std::string big(64 * 1024, 'a');
	RawHttpServer server(Ok(Envelope12(HotWordsReply("<GetHotWordsResult>" + big + "</GetHotWordsResult>"))));
	ServiceProxy& proxy = TestProxy(server.endpoint());
	// Has to come after TestProxy, which sets the limit to 4 MiB; the next call of TestProxy puts
	// that back.
	proxy.setTransferLimits(60, 16 * 1024);
	const CallResult reply = proxy.GetHotWords();
	// The exact code is left open. What counts is that the call fails and that no shortened text
	// is handed out as a result.
	EXPECT_NE(reply.code, 0);
	EXPECT_FALSE(reply.result.has_value());
}

TEST(ServiceWire, NoSignalOnAnyFailure)
{
	// Covers a fault, HTTP errors, missing content, foreign elements, empty Bodies and a truncated
	// reply; the last one is cut after 100 bytes.
	const std::string replies[] = {
		RawHttpServer::Reply("500 Internal Server Error", Envelope12(Fault12("Receiver"))),
		RawHttpServer::Reply("404 Not Found", "<html/>", "text/html"),
		RawHttpServer::Reply("200 OK", ""),
		Ok(Envelope12("<x:Other xmlns:x=\"urn:x\"/>")),
		Ok(Envelope12("")),
		Ok(Envelope11("")),
		Ok("<e:Envelope xmlns:e=\"urn:other\"><e:Body/></e:Envelope>"),
		RawHttpServer::Reply("200 OK", Envelope12("")).substr(0, 100),
	};
	for (const std::string& reply : replies) {
		RawHttpServer server(reply);
		webservice::ServiceManager manager(ManagerSetup(server.endpoint()));
		// Connected before the slots run, because a direct signal with no listener leaves no
		// trace.
		SignalCount emitted(manager);
		CallEverySlot(manager);
		EXPECT_EQ(emitted.count, 0) << reply;
		// Six requests show that a failure does not keep the calls after it from being sent, and
		// that the zero above is not due to calls that were never made.
		EXPECT_EQ(server.requests().size(), 6u) << reply;
	}
}

TEST(ServiceWire, PeerThatResetsWhileWeSendIsAFailedCall)
{
	RawHttpServer server(RawHttpServer::ResetAtOnce {});
	// 4 MiB is meant to keep the proxy sending when the reset arrives; a small request could be
	// gone in one write before the peer's reset is noticed.
	const std::string content(4 * 1024 * 1024, 'a');
	// The reset does not always meet the sending at the same point, so the call is repeated.
	// Writing to such a connection raises SIGPIPE unless that is suppressed, which would end the
	// whole test program before the check.
	for (int i = 0; i < 3; ++i) {
		const CallResult reply = TestProxy(server.endpoint()).SetFeedback(std::string("m"), std::string("v"), 1, content);
		EXPECT_NE(reply.code, 0);
	}
}

namespace {

// The generated proxy's built-in service: the defaults of the settings.
const platform::ServiceSettings kBuiltIn = platform::ServiceSettings::Defaults();

// Names the form with endpoint and action. Each operation is overloaded, and this type lets the
// compiler pick the right overload from a plain &P::GetHotWords and deduce the request and
// response types from it.
template <typename Request, typename Response>
using FullForm = int (VirelleSoapProxy::*)(const char* endpoint, const char* action, Request*, Response&);

// One operation in both sets of the generated proxy, called in its full form
// with a fresh request and no action.
struct Twins {
	const char* operation;
	// Hides the request and response types, which differ from operation to operation, so that all
	// of them fit into one table.
	std::function<int(VirelleSoapProxy&, const char* endpoint, bool secondSet)> call;
};

// Both pointers have to agree on the request and response types, so pairing the methods of two
// different operations does not compile.
template <typename Request, typename Response>
Twins MakeTwins(const char* operation, FullForm<Request, Response> first, FullForm<Request, Response> second)
{
	return {operation, [first, second](VirelleSoapProxy& proxy, const char* endpoint, bool secondSet) {
				// Built anew for each call, so both sets start from equal requests and any
				// difference on the wire comes from the proxy. The null action makes the proxy use
				// its default one.
				Request request;
				Response response;
				return (proxy.*(secondSet ? second : first))(endpoint, nullptr, &request, response);
			}};
}

// "http://<host>:<port>/<path>" taken apart; empty host when it is not so.
struct UrlParts {
	std::string host;
	uint16_t port = 0;
};
UrlParts SplitUrl(const std::string& url)
{
	const std::string scheme = "http://";
	const size_t colon = url.find(':', scheme.size());
	const size_t slash = url.find('/', scheme.size());
	if (url.rfind(scheme, 0) != 0 || colon == std::string::npos || slash == std::string::npos || colon > slash) {
		return {};
	}
	// The text handed to stoul still has the path on it, as in "81/a"; the conversion stops at the
	// slash and gives 81.
	return {url.substr(scheme.size(), colon - scheme.size()), uint16_t(std::stoul(url.substr(colon + 1)))};
}

// Runs `body` on a thread of its own inside a network namespace made for it
// (loopback up, any port free to bind) and a mount namespace of that thread
// alone, whose /etc/hosts names `host` as 127.0.0.1. The machine's network
// and its /etc/hosts stay untouched; both namespaces end with the thread.
// False with the reason; `permitted` false when the system allows no
// namespaces here.
bool RunWhereHostIsLoopback(const std::string& host, const std::function<void()>& body, std::string& error,
	bool& permitted)
{
	// Create fills in `error` and `permitted` itself when it fails, so both are handed on
	// unchanged.
	const auto network = e2e::NetworkNamespace::Create(error, permitted);
	if (!network) {
		return false;
	}
	// An array and not a pointer to a literal, because mkdtemp writes the chosen name over the six
	// X characters.
	char folder[] = "/tmp/webservice-ns-XXXXXX";
	if (!mkdtemp(folder)) {
		error = "no temporary folder";
		return false;
	}
	const std::string hosts = std::string(folder) + "/hosts";
	// The temporary stream is closed at the end of this statement, so the file is complete before
	// it is mounted.
	std::ofstream(hosts) << "127.0.0.1 localhost\n127.0.0.1 " << host << "\n";
	bool ran = network->Configure({"link set lo up"}, folder, error);
	if (ran) {
		// Namespaces are changed for the calling thread alone, so a thread of its own keeps the
		// rest of the test program in the machine's. Capturing by reference works because it is
		// joined below.
		std::thread inside([&] {
			const e2e::NetworkNamespace::Scope scope(*network);
			if (!scope.Entered()) {
				error = "cannot enter the network namespace";
			} else if (unshare(CLONE_NEWNS) != 0) {
				// These two errors count as a system that allows no namespaces; with another one
				// `permitted` stays true and the caller reports a failure.
				permitted = errno != EPERM && errno != EINVAL;
				error = std::string("cannot make a mount namespace: ") + std::strerror(errno);
				// Mounts made from here on must never reach the machine's namespace.
			} else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
				error = std::string("cannot make the mounts private: ") + std::strerror(errno);
			} else if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
				// The bind mount covers /etc/hosts for this thread alone, so name lookups made in
				// `body` read the prepared file while the real one keeps its content.
				error = std::string("cannot put a hosts file in place: ") + std::strerror(errno);
			} else {
				body();
				// Leaves before the line that clears `ran`; all the failing branches above fall
				// through to it.
				return;
			}
			ran = false;
		});
		// `ran`, `error` and `permitted` are written by the thread, so they may be read only after
		// this.
		inside.join();
	}
	std::error_code ignored;
	// Comes after the join, when the thread no longer uses the file as its hosts file. The error
	// code overload keeps a failed clean-up from throwing over the result.
	std::filesystem::remove_all(folder, ignored);
	return ran;
}

} // namespace

// Nothing in the program calls the second set; it must still be the same
// operation on the wire, default action included.
TEST(ServiceWire, SecondSetSendsTheFirstSetsRequest)
{
	using P = VirelleSoapProxy;
	// The type of the MakeTwins parameters selects the four-argument overload on both sides; the
	// methods with the trailing underscore form the second set.
	const Twins cases[] = {
		MakeTwins("GetSystemNotify", &P::GetSystemNotify, &P::GetSystemNotify_),
		MakeTwins("GetSystemMessage", &P::GetSystemMessage, &P::GetSystemMessage_),
		MakeTwins("GetUserSetting", &P::GetUserSetting, &P::GetUserSetting_),
		MakeTwins("GetSensitiveWords", &P::GetSensitiveWords, &P::GetSensitiveWords_),
		MakeTwins("GetHotWords", &P::GetHotWords, &P::GetHotWords_),
		MakeTwins("GetHotEd2ks", &P::GetHotEd2ks, &P::GetHotEd2ks_),
		MakeTwins("SetSearchLog", &P::SetSearchLog, &P::SetSearchLog_),
		MakeTwins("SetFeedback", &P::SetFeedback, &P::SetFeedback_),
	};
	for (const Twins& c : cases) {
		const std::string op = c.operation;
		// The reply uses the built-in namespace, since these proxies are never given another one.
		RawHttpServer server(Ok(Envelope12("<" + op + "Response xmlns=\"" + kBuiltIn.Namespace + "\"/>")));
		VirelleSoapProxy proxy;
		EXPECT_EQ(c.call(proxy, server.endpoint().c_str(), false), 0) << op;
		EXPECT_EQ(c.call(proxy, server.endpoint().c_str(), true), 0) << op;
		const auto requests = server.requests();
		ASSERT_EQ(requests.size(), 2u) << op;
		// Equal as whole texts, headers included; this works because both calls went to the same
		// server and port.
		EXPECT_EQ(requests[1], requests[0]) << op;
		// Two equal requests could still be wrong in the same way, so the default action is
		// checked on its own, in both places where it is sent.
		const std::string action = "\"" + kBuiltIn.Namespace + op + "\"";
		EXPECT_NE(requests[0].find("; action=" + action + "\r\n"), std::string::npos) << requests[0];
		EXPECT_NE(requests[0].find("\r\nSOAPAction: " + action + "\r\n"), std::string::npos) << requests[0];
	}
}

TEST(ServiceWire, SecondSetTalksToTheService)
{
	LoopbackSoapService service(kBuiltIn.Namespace);
	// The proxy does not decode anything, so these digits have to come back exactly as they are.
	service.setResult("GetHotWords", "6869");
	VirelleSoapProxy proxy;
	_ns1__GetHotWords hotWords;
	_ns1__GetHotWordsResponse hotWordsReply;
	ASSERT_EQ(proxy.GetHotWords_(service.endpoint().c_str(), nullptr, &hotWords, hotWordsReply), 0);
	ASSERT_NE(hotWordsReply.GetHotWordsResult, nullptr);
	EXPECT_EQ(*hotWordsReply.GetHotWordsResult, "6869");

	std::string mac = "m", content = "c";
	_ns1__SetFeedback feedback;
	// The request holds pointers to the strings and not copies, so `mac` and `content` must live
	// until the call is over. `version` is not set, and the service therefore sees no such
	// element.
	feedback.mac = &mac;
	feedback.type = 4;
	feedback.content = &content;
	_ns1__SetFeedbackResponse feedbackReply;
	ASSERT_EQ(proxy.SetFeedback_(service.endpoint().c_str(), nullptr, &feedback, feedbackReply), 0);
	const auto calls = service.calls();
	ASSERT_EQ(calls.size(), 2u);
	// Index 1, because the GetHotWords call above was recorded first.
	EXPECT_EQ(calls[1].operation, "SetFeedback");
	EXPECT_EQ(calls[1].mac, "m");
	EXPECT_EQ(calls[1].version, std::nullopt);
	EXPECT_EQ(calls[1].type, 4);
	EXPECT_EQ(calls[1].content, "c");
}

// The built-in endpoint is a host name on port 81: the test's own namespaces
// make that name this thread's loopback, where it may bind port 81.
TEST(ServiceWire, ProxyWithoutEndpointCallsTheBuiltInOne)
{
	const UrlParts builtIn = SplitUrl(kBuiltIn.EndpointUrl);
	ASSERT_FALSE(builtIn.host.empty()) << kBuiltIn.EndpointUrl;
	// The servers below bind port 81 as a literal number, so another built-in port has to stop the
	// test here.
	ASSERT_EQ(builtIn.port, 81);
	std::string error;
	bool permitted = true;
	// Runs on the thread inside the namespaces. A failed ASSERT leaves just this lambda, so the
	// set-up can still count as done while the test is already marked as failed.
	const auto calls = [&] {
		{
			// The exact request: the built-in host, port and path, the default action.
			RawHttpServer server(Ok(Envelope12("<GetHotWordsResponse xmlns=\"" + kBuiltIn.Namespace + "\"/>")), 81);
			// The server before this line goes away with the block, which frees port 81 for the
			// service that binds it next.
			VirelleSoapProxy proxy;
			_ns1__GetHotWords request;
			_ns1__GetHotWordsResponse response;
			// The short form takes neither endpoint nor action, so both have to come from the
			// proxy itself.
			EXPECT_EQ(proxy.GetHotWords(&request, response), 0);
			const std::string body = RequestBody("<ns1:GetHotWords></ns1:GetHotWords>", kBuiltIn.Namespace);
			ASSERT_EQ(server.requests().size(), 1u);
			EXPECT_EQ(server.requests()[0],
				RequestHead(builtIn.host + ":81", kBuiltIn.Namespace, "GetHotWords", body.size()) + body);
		}
		// A real service there answers; once a call named an endpoint, a call
		// without one goes there, not back to the built-in one.
		LoopbackSoapService atBuiltIn(kBuiltIn.Namespace, 81);
		// Has no result set, so it is told apart from the built-in one by the number of calls it
		// has seen.
		LoopbackSoapService elsewhere(kBuiltIn.Namespace);
		atBuiltIn.setResult("GetSensitiveWords", "61");
		VirelleSoapProxy proxy;
		_ns1__GetSensitiveWords request;
		_ns1__GetSensitiveWordsResponse response;
		// A null endpoint on a fresh proxy selects the built-in one, in the second set as in the
		// first.
		EXPECT_EQ(proxy.GetSensitiveWords_(nullptr, nullptr, &request, response), 0);
		ASSERT_NE(response.GetSensitiveWordsResult, nullptr);
		EXPECT_EQ(*response.GetSensitiveWordsResult, "61");
		// The proxy keeps only the pointer, so the text has to outlive the calls.
		const std::string other = elsewhere.endpoint();
		EXPECT_EQ(proxy.GetSensitiveWords(other.c_str(), nullptr, &request, response), 0);
		EXPECT_EQ(proxy.GetSensitiveWords(&request, response), 0);
		// Of the three calls, the first went to the built-in service; the one that named the other
		// endpoint and the one that named none after it both went there.
		EXPECT_EQ(atBuiltIn.calls().size(), 1u);
		EXPECT_EQ(elsewhere.calls().size(), 2u);
	};
	const bool ran = RunWhereHostIsLoopback(builtIn.host, calls, error, permitted);
	// Only a lack of permission takes this way out; other failures of the set-up reach the check
	// below with their reason.
	if (!ran && !permitted) {
		QUILL_SKIP_OUTSIDE_CI(error);
	}
	EXPECT_TRUE(ran) << error;
}
