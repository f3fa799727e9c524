#ifndef WEBSERVICE_SERVICEPROXY_H
#define WEBSERVICE_SERVICEPROXY_H

// Runs the web service's calls through one generated VirelleSoapProxy. It
// holds the texts the proxy only points to (the endpoint and the namespace
// table, whose URI is a setting) so that they live as long as the proxy, and
// it frees each reply once its result is copied out, so replies do not pile
// up for the life of the program.
//
// A reply whose Body holds no element at all is a failed call (the SOAP
// library's no-tag code, 6), never an answer without a result.
//
// Calls block; one instance serves one thread at a time. Optional request
// texts that are nullopt leave their element out. Text values go on the wire
// as given: callers pass them already field-encoded.

#include <memory>
#include <optional>
#include <string>
#include <vector>

class VirelleSoapProxy;
struct Namespace;

namespace webservice {

struct CallResult {
	int code = -1;                      // the SOAP library's result code, 0 on success
	std::optional<std::string> result;  // the result text, when the reply held one
};

class ServiceProxy {
public:
	ServiceProxy();
	~ServiceProxy();
	ServiceProxy(const ServiceProxy&) = delete;
	ServiceProxy& operator=(const ServiceProxy&) = delete;

	// The program's one proxy.
	static ServiceProxy& shared();

	// Where calls go from now on; `namespaceUri` ends in "/". Call only while
	// no call runs.
	void setService(const std::string& endpoint, const std::string& namespaceUri);
	// Connect, send, receive and accept limits as the SOAP library takes them:
	// positive seconds, negative microseconds, 0 none.
	void setTimeouts(int seconds);
	// The bound on a whole exchange and the largest reply accepted.
	void setTransferLimits(int transferTimeoutSeconds, uint64_t maxReplyBytes);

	using Text = std::optional<std::string>;
	CallResult GetSystemMessage(const Text& mac, const Text& version, const Text& extension);
	CallResult GetSensitiveWords();
	CallResult GetHotEd2ks();
	CallResult GetHotWords();
	CallResult SetSearchLog(const Text& mac, const Text& keys);
	CallResult SetFeedback(const Text& mac, const Text& version, int type, const Text& content);

private:
	template <typename Request>
	using Send = int (VirelleSoapProxy::*)(const char* endpoint, const char* action, Request* request);
	// Sends the request and reads the reply into a Response, whose result
	// text (if any) is resultField.
	template <typename Request, typename Response>
	CallResult run(const char* operation, Send<Request> send, Request& request, std::string* Response::*resultField);

	std::unique_ptr<VirelleSoapProxy> m_proxy;
	std::string m_endpoint;
	std::string m_namespaceUri;
	std::vector<Namespace> m_namespaces;
};

} // namespace webservice

#endif
