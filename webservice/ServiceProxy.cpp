#include "webservice/ServiceProxy.h"

#include "soapVirelleSoapProxy.h"

// The SOAP library falls back on a global table named `namespaces` for a
// context that sets none; every context here installs its own.
SOAP_NMAC struct Namespace namespaces[] = {{nullptr, nullptr, nullptr, nullptr}};

namespace webservice {

namespace {

constexpr int kDefaultTransferTimeoutSeconds = 60;
constexpr uint64_t kDefaultMaxReplyBytes = 4 * 1024 * 1024;

std::string* Field(const ServiceProxy::Text& text, std::string& storage)
{
	if (!text) {
		return nullptr;
	}
	storage = *text;
	return &storage;
}

// The result code for a received fault, chosen by its code value. The SOAP
// library resolves the value's prefix against the prefixes the reply itself
// declares, so a reply that writes "soap:Receiver" rather than
// "SOAP-ENV:Receiver" would get the generic fault code; the value it stores
// already carries our own prefix for the envelope namespace.
int FaultResult(const char* code)
{
	const std::string value = code ? code : "";
	if (value == "SOAP-ENV:Client" || value == "SOAP-ENV:Sender") {
		return SOAP_CLI_FAULT;
	}
	if (value == "SOAP-ENV:Server" || value == "SOAP-ENV:Receiver") {
		return SOAP_SVR_FAULT;
	}
	if (value == "SOAP-ENV:MustUnderstand") {
		return SOAP_MUSTUNDERSTAND;
	}
	if (value == "SOAP-ENV:VersionMismatch") {
		return SOAP_VERSIONMISMATCH;
	}
	return SOAP_FAULT;
}

// The generated receive, with one difference: a Body that holds no element
// at all is the library's "no tag" failure, where the generated code would
// take it for an answer without a result.
template <typename Response>
int ReceiveReply(VirelleSoapProxy& proxy, Response& response, const std::string& element)
{
	struct soap* soap = &proxy;
	response.soap_default(soap);
	if (soap_begin_recv(soap) || soap_envelope_begin_in(soap) || soap_recv_header(soap) || soap_body_begin_in(soap)) {
		return soap_closesock(soap);
	}
	response.soap_get(soap, element.c_str(), nullptr);
	if (soap->error == SOAP_NO_TAG) {
		return soap_closesock(soap);
	}
	if (soap->error) {
		return soap_recv_fault(soap, 0);
	}
	if (soap_body_end_in(soap) == SOAP_OK && soap_envelope_end_in(soap) == SOAP_OK) {
		soap_end_recv(soap);
	}
	return soap_closesock(soap);
}

} // namespace

ServiceProxy::ServiceProxy()
	: m_proxy(std::make_unique<VirelleSoapProxy>())
{
	setTransferLimits(kDefaultTransferTimeoutSeconds, kDefaultMaxReplyBytes);
}

ServiceProxy::~ServiceProxy() = default;

ServiceProxy& ServiceProxy::shared()
{
	static ServiceProxy proxy;
	return proxy;
}

void ServiceProxy::setService(const std::string& endpoint, const std::string& namespaceUri)
{
	m_endpoint = endpoint;
	m_namespaceUri = namespaceUri;
	// The first entry makes requests SOAP 1.2; replies may also be SOAP 1.1
	// and use any year's XML Schema namespaces.
	m_namespaces = {
		{"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/", nullptr},
		{"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", "http://schemas.xmlsoap.org/soap/encoding/", nullptr},
		{"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
		{"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
		{"ns1", m_namespaceUri.c_str(), nullptr, nullptr},
		{nullptr, nullptr, nullptr, nullptr},
	};
	soap_set_namespaces(m_proxy.get(), m_namespaces.data());
	m_proxy->soap_endpoint = m_endpoint.c_str();
}

void ServiceProxy::setTimeouts(int seconds)
{
	m_proxy->connect_timeout = seconds;
	m_proxy->send_timeout = seconds;
	m_proxy->recv_timeout = seconds;
	m_proxy->accept_timeout = seconds;
}

void ServiceProxy::setTransferLimits(int transferTimeoutSeconds, uint64_t maxReplyBytes)
{
	m_proxy->transfer_timeout = transferTimeoutSeconds;
	m_proxy->recv_maxlength = maxReplyBytes;
}

template <typename Request, typename Response>
CallResult ServiceProxy::run(const char* operation, Send<Request> send, Request& request,
	std::string* Response::*resultField)
{
	const std::string action = m_namespaceUri + operation;
	Response response;
	CallResult result;
	result.code = (m_proxy.get()->*send)(m_endpoint.c_str(), action.c_str(), &request);
	if (result.code == SOAP_OK) {
		result.code = ReceiveReply(*m_proxy, response, std::string("ns1:") + operation + "Response");
	}
	if (result.code == SOAP_FAULT && m_proxy->fault) {
		result.code = FaultResult(*soap_faultcode(m_proxy.get()));
	}
	if (result.code == SOAP_OK && resultField && response.*resultField) {
		result.result = *(response.*resultField);
	}
	m_proxy->destroy();
	return result;
}

CallResult ServiceProxy::GetSystemMessage(const Text& mac, const Text& version, const Text& extension)
{
	std::string macText, versionText, extensionText;
	_ns1__GetSystemMessage request;
	request.mac = Field(mac, macText);
	request.version = Field(version, versionText);
	request.extension = Field(extension, extensionText);
	return run("GetSystemMessage",
		&VirelleSoapProxy::send_GetSystemMessage,
		request, &_ns1__GetSystemMessageResponse::GetSystemMessageResult);
}

CallResult ServiceProxy::GetSensitiveWords()
{
	_ns1__GetSensitiveWords request;
	return run("GetSensitiveWords",
		&VirelleSoapProxy::send_GetSensitiveWords,
		request, &_ns1__GetSensitiveWordsResponse::GetSensitiveWordsResult);
}

CallResult ServiceProxy::GetHotEd2ks()
{
	_ns1__GetHotEd2ks request;
	return run("GetHotEd2ks",
		&VirelleSoapProxy::send_GetHotEd2ks,
		request, &_ns1__GetHotEd2ksResponse::GetHotEd2ksResult);
}

CallResult ServiceProxy::GetHotWords()
{
	_ns1__GetHotWords request;
	return run("GetHotWords",
		&VirelleSoapProxy::send_GetHotWords,
		request, &_ns1__GetHotWordsResponse::GetHotWordsResult);
}

CallResult ServiceProxy::SetSearchLog(const Text& mac, const Text& keys)
{
	std::string macText, keysText;
	_ns1__SetSearchLog request;
	request.mac = Field(mac, macText);
	request.keys = Field(keys, keysText);
	return run<_ns1__SetSearchLog, _ns1__SetSearchLogResponse>("SetSearchLog",
		&VirelleSoapProxy::send_SetSearchLog,
		request, nullptr);
}

CallResult ServiceProxy::SetFeedback(const Text& mac, const Text& version, int type, const Text& content)
{
	std::string macText, versionText, contentText;
	_ns1__SetFeedback request;
	request.mac = Field(mac, macText);
	request.version = Field(version, versionText);
	request.type = type;
	request.content = Field(content, contentText);
	return run<_ns1__SetFeedback, _ns1__SetFeedbackResponse>("SetFeedback",
		&VirelleSoapProxy::send_SetFeedback,
		request, nullptr);
}

} // namespace webservice
