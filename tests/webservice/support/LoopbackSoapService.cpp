/*
 * Runs a gSOAP service on a thread of its own and lets a test steer and inspect it from another
 * thread. Each request passes from the accept loop into a handler of the nested Server, which
 * records the call with the owner and then asks the owner how to answer. The result texts and the
 * recorded calls are shared between the threads under one mutex, while the stop and empty-body
 * flags are atomic. The port is bound before the thread starts, so the endpoint can be used as
 * soon as the constructor returns. The destructor raises the stop flag and joins the thread before
 * the server object goes away.
 */
#include "LoopbackSoapService.h"

#include "soapVirelleSoapService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>

namespace {

// Keeps an absent element (null) apart from an empty one. The text is copied because the request
// belongs to the gSOAP context, which serve() clears after each connection.
std::optional<std::string> Copy(const std::string* text)
{
	return text ? std::optional<std::string>(*text) : std::nullopt;
}

// A result text in the reply's context, or null for an absent result.
std::string* ResultText(struct soap* context, const std::optional<std::string>& text)
{
	if (!text) {
		return nullptr;
	}
	// Allocated in the context, so the text lives until the reply is sent and is released by
	// destroy() in the accept loop; nobody deletes it by hand.
	std::string* copy = soap_new_std__string(context);
	*copy = *text;
	return copy;
}

} // namespace

// It is itself the gSOAP context, which is why "this" is passed to the library calls. The handlers
// run on the service thread and reach the test's settings only through the owner.
class LoopbackSoapService::Server : public VirelleSoapService {
public:
	// The owner is still being constructed here and its mutex and maps do not exist yet, so the
	// reference may only be stored, not used.
	Server(LoopbackSoapService& owner, const std::string& namespaceUri)
		: m_owner(owner)
		, m_namespaceUri(namespaceUri)
	{
		// The table gives the ns1 prefix the namespace the test asked for. The row of nulls marks
		// its end for the library and must stay last.
		m_namespaces = {
			{"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/", nullptr},
			{"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", "http://schemas.xmlsoap.org/soap/encoding/", nullptr},
			{"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
			{"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
			{"ns1", m_namespaceUri.c_str(), nullptr, nullptr},
			{nullptr, nullptr, nullptr, nullptr},
		};
		soap_set_namespaces(this, m_namespaces.data());
	}

	// Serves on one thread only: never copied.
	VirelleSoapService* copy() override { return nullptr; }

	// The handlers that follow share one order: record the call first, so that it is kept
	// whichever answer goes out, then check for the empty-body mode, then fill the result. The
	// braces list the ReceivedCall fields by position, with {} for a field the operation does not
	// have.
	int GetSystemNotify(_ns1__GetSystemNotify* request, _ns1__GetSystemNotifyResponse& response) override
	{
		m_owner.record({"GetSystemNotify", Copy(request->mac), Copy(request->version), {}, {}, {}, 0});
		if (m_owner.emptyBodies()) {
			return answerWithEmptyBody();
		}
		response.GetSystemNotifyResult = ResultText(this, m_owner.resultFor("GetSystemNotify"));
		return SOAP_OK;
	}
	int GetSystemMessage(_ns1__GetSystemMessage* request, _ns1__GetSystemMessageResponse& response) override
	{
		m_owner.record({"GetSystemMessage", Copy(request->mac), Copy(request->version), Copy(request->extension), {}, {}, 0});
		if (m_owner.emptyBodies()) {
			return answerWithEmptyBody();
		}
		response.GetSystemMessageResult = ResultText(this, m_owner.resultFor("GetSystemMessage"));
		return SOAP_OK;
	}
	// No result text is looked up for this operation, so a text set for it with setResult has no
	// effect; the reply element goes out as it is.
	int GetUserSetting(_ns1__GetUserSetting* request, _ns1__GetUserSettingResponse&) override
	{
		m_owner.record({"GetUserSetting", Copy(request->mac), {}, {}, {}, {}, 0});
		if (m_owner.emptyBodies()) {
			return answerWithEmptyBody();
		}
		return SOAP_OK;
	}
	int GetSensitiveWords(_ns1__GetSensitiveWords*, _ns1__GetSensitiveWordsResponse& response) override
	{
		m_owner.record({"GetSensitiveWords", {}, {}, {}, {}, {}, 0});
		if (m_owner.emptyBodies()) {
			return answerWithEmptyBody();
		}
		response.GetSensitiveWordsResult = ResultText(this, m_owner.resultFor("GetSensitiveWords"));
		return SOAP_OK;
	}
	int GetHotWords(_ns1__GetHotWords*, _ns1__GetHotWordsResponse& response) override
	{
		m_owner.record({"GetHotWords", {}, {}, {}, {}, {}, 0});
		if (m_owner.emptyBodies()) {
			return answerWithEmptyBody();
		}
		response.GetHotWordsResult = ResultText(this, m_owner.resultFor("GetHotWords"));
		return SOAP_OK;
	}
	int GetHotEd2ks(_ns1__GetHotEd2ks*, _ns1__GetHotEd2ksResponse& response) override
	{
		m_owner.record({"GetHotEd2ks", {}, {}, {}, {}, {}, 0});
		if (m_owner.emptyBodies()) {
			return answerWithEmptyBody();
		}
		response.GetHotEd2ksResult = ResultText(this, m_owner.resultFor("GetHotEd2ks"));
		return SOAP_OK;
	}
	int SetSearchLog(_ns1__SetSearchLog* request, _ns1__SetSearchLogResponse&) override
	{
		// The search keys go in the fifth place, after the empty version and extension.
		m_owner.record({"SetSearchLog", Copy(request->mac), {}, {}, Copy(request->keys), {}, 0});
		if (m_owner.emptyBodies()) {
			return answerWithEmptyBody();
		}
		return SOAP_OK;
	}
	int SetFeedback(_ns1__SetFeedback* request, _ns1__SetFeedbackResponse&) override
	{
		// The type is a plain number, so unlike the texts it cannot be recorded as absent.
		// Operations without a type record 0.
		m_owner.record({"SetFeedback", Copy(request->mac), Copy(request->version), {}, {}, Copy(request->content), request->type});
		if (m_owner.emptyBodies()) {
			return answerWithEmptyBody();
		}
		return SOAP_OK;
	}

	// The second set reads the same request elements, and the library hands
	// each to the first set's handler; these only complete the interface.
	int GetSystemNotify_(_ns1__GetSystemNotify* q, _ns1__GetSystemNotifyResponse& r) override
	{
		return GetSystemNotify(q, r);
	}
	int GetSystemMessage_(_ns1__GetSystemMessage* q, _ns1__GetSystemMessageResponse& r) override
	{
		return GetSystemMessage(q, r);
	}
	int GetUserSetting_(_ns1__GetUserSetting* q, _ns1__GetUserSettingResponse& r) override
	{
		return GetUserSetting(q, r);
	}
	int GetSensitiveWords_(_ns1__GetSensitiveWords* q, _ns1__GetSensitiveWordsResponse& r) override
	{
		return GetSensitiveWords(q, r);
	}
	int GetHotWords_(_ns1__GetHotWords* q, _ns1__GetHotWordsResponse& r) override { return GetHotWords(q, r); }
	int GetHotEd2ks_(_ns1__GetHotEd2ks* q, _ns1__GetHotEd2ksResponse& r) override { return GetHotEd2ks(q, r); }
	int SetSearchLog_(_ns1__SetSearchLog* q, _ns1__SetSearchLogResponse& r) override { return SetSearchLog(q, r); }
	int SetFeedback_(_ns1__SetFeedback* q, _ns1__SetFeedbackResponse& r) override { return SetFeedback(q, r); }

private:
	// Writes the whole reply here; SOAP_STOP keeps the library from adding one.
	int answerWithEmptyBody()
	{
		static const char body[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
			"<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\">"
			"<SOAP-ENV:Body></SOAP-ENV:Body></SOAP-ENV:Envelope>";
		// The content type and length must be set before soap_response, which writes the HTTP
		// header from them. SOAP_FILE makes it use http_content as the content type.
		http_content = "application/soap+xml; charset=utf-8";
		// One less than the array size, to leave out the closing zero byte.
		length = sizeof(body) - 1;
		// Header, body and end of sending must run in this order; the first step that fails skips
		// the rest, and its code is returned from the context.
		if (soap_response(this, SOAP_FILE) || soap_send_raw(this, body, sizeof(body) - 1) || soap_end_send(this)) {
			return error;
		}
		return SOAP_STOP;
	}

	LoopbackSoapService& m_owner;
	// An own copy, because the ns1 row of the table points into this string. It must not change
	// while the server lives.
	std::string m_namespaceUri;
	std::vector<Namespace> m_namespaces;
};

LoopbackSoapService::LoopbackSoapService(const std::string& namespaceUri, uint16_t port)
	: m_server(std::make_unique<Server>(*this, namespaceUri))
{
	// gSOAP takes a negative time-out as microseconds and a positive one as seconds, so the two
	// limits below are five seconds each.
	m_server->accept_timeout = -50000; // 50 ms, so the loop sees a stop soon
	m_server->recv_timeout = 5;
	m_server->send_timeout = 5;
	// Lets a test bind a fixed port again while old connections to it are still winding down.
	m_server->bind_flags = SO_REUSEADDR;
	// Thrown before the thread exists, so there is nothing to stop or join on this path.
	if (!soap_valid_socket(m_server->bind("127.0.0.1", port, 8))) {
		throw std::runtime_error("cannot listen on 127.0.0.1");
	}
	sockaddr_in address {};
	socklen_t length = sizeof(address);
	// With port 0 the system picks a free port, and only the bound socket can tell which one.
	getsockname(m_server->master, reinterpret_cast<sockaddr*>(&address), &length);
	m_port = ntohs(address.sin_port);
	// Started last, because serve() uses the bound socket and the other members at once.
	m_thread = std::thread(&LoopbackSoapService::serve, this);
}

LoopbackSoapService::~LoopbackSoapService()
{
	// The loop sees the flag at its next check, after at most about 50 ms when idle; a connection
	// being served is finished first. The join must come before the members are destroyed, as the
	// thread uses them.
	m_stop = true;
	m_thread.join();
}

std::string LoopbackSoapService::endpoint() const
{
	return "http://127.0.0.1:" + std::to_string(m_port) + "/virelle.asmx";
}

void LoopbackSoapService::setResult(const std::string& operation, const std::string& text)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_results[operation] = text;
}

void LoopbackSoapService::setEmptyBodies(bool empty)
{
	// Atomic, so no lock is needed; the handlers read it anew for each call.
	m_emptyBodies = empty;
}

std::vector<ReceivedCall> LoopbackSoapService::calls() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// Returns a copy made under the lock, so the caller can look through it while further calls
	// come in.
	return m_calls;
}

void LoopbackSoapService::record(ReceivedCall call)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_calls.push_back(std::move(call));
}

std::optional<std::string> LoopbackSoapService::resultFor(const std::string& operation) const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	const auto it = m_results.find(operation);
	// Without an entry the result element is left out of the reply, while an entry with an empty
	// text still gives an element.
	return it == m_results.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void LoopbackSoapService::serve()
{
	while (!m_stop) {
		if (!soap_valid_socket(m_server->accept())) {
			continue; // time-out: look at the stop flag again
		}
		// Connections are handled one after another on this thread; the next is accepted only when
		// this one is done.
		m_server->serve();
		// Frees the request data and the result texts of this connection. The recorded calls
		// survive because they hold copies.
		m_server->destroy();
	}
}
