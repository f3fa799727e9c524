#ifndef TESTS_WEBSERVICE_LOOPBACKSOAPSERVICE_H
#define TESTS_WEBSERVICE_LOOPBACKSOAPSERVICE_H

// The web service as a gSOAP server generated from the same interface
// header, serving on 127.0.0.1 (on the port given, or any free one) from its
// own thread. It records every call it
// receives, with the field texts as they came over the wire, and answers each
// operation with the result text the test set (absent when none is set), or
// with an envelope whose Body is empty.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct ReceivedCall {
	std::string operation;
	std::optional<std::string> mac;
	std::optional<std::string> version;
	std::optional<std::string> extension;
	std::optional<std::string> keys;
	std::optional<std::string> content;
	int type = 0;
};

class LoopbackSoapService {
public:
	explicit LoopbackSoapService(const std::string& namespaceUri, uint16_t port = 0);
	~LoopbackSoapService();
	LoopbackSoapService(const LoopbackSoapService&) = delete;
	LoopbackSoapService& operator=(const LoopbackSoapService&) = delete;

	std::string endpoint() const;
	// The text that the operation's result element will hold; set before calls.
	void setResult(const std::string& operation, const std::string& text);
	std::vector<ReceivedCall> calls() const;
	// From now on every operation is answered with an empty Body (or again
	// with its reply element).
	void setEmptyBodies(bool empty);

	// Used by the generated service's handlers.
	void record(ReceivedCall call);
	std::optional<std::string> resultFor(const std::string& operation) const;
	bool emptyBodies() const { return m_emptyBodies; }

	class Server;

private:
	void serve();

	std::unique_ptr<Server> m_server;
	uint16_t m_port = 0;
	std::atomic<bool> m_stop {false};
	std::atomic<bool> m_emptyBodies {false};
	mutable std::mutex m_mutex;
	std::map<std::string, std::string> m_results;
	std::vector<ReceivedCall> m_calls;
	std::thread m_thread;
};

#endif
