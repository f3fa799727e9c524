/*
 * Connects Qt slots to the blocking proxy calls. A slot wraps its work in a lambda and hands it to
 * call(), which refuses to run it without a codec and catches what it throws. Inside, the
 * arguments are encoded, the proxy is called, Usable judges the reply, and the signal is emitted
 * last. The three list slots share that path through fetchList. The proxy is shared by the whole
 * program, so constructing a manager sets the endpoint and timeouts for its other users too.
 */
#include "webservice/ServiceManager.h"

#include <QDebug>

#include <exception>
#include <string>

namespace webservice {

namespace {

// Applied separately to connecting, sending and receiving; the proxy's own transfer limit bounds
// the exchange as a whole.
constexpr int kCallTimeoutSeconds = 10;

// The one debug-log line of a call that emits nothing.
void LogDropped(const char* operation, const std::string& why)
{
	qDebug("web service: %s %s", operation, why.c_str());
}

// Whether the reply may be used; logs why not.
bool Usable(const char* operation, const CallResult& reply, bool needsResult)
{
	if (reply.code != 0) {
		LogDropped(operation, "reply dropped: the call failed with code " + std::to_string(reply.code));
		return false;
	}
	// A missing result differs from an empty one: an empty text that is present passes and is
	// decoded.
	if (needsResult && !reply.result) {
		LogDropped(operation, "reply dropped: it holds no result");
		return false;
	}
	return true;
}

// What the exception being handled says; only inside a catch block.
std::string CaughtText()
{
	try {
		// Rethrows the current exception so that its type can be matched here; with none active
		// this would end the program through std::terminate.
		throw;
	} catch (const std::exception& error) {
		return error.what();
	} catch (...) {
		return "an exception of unknown type";
	}
}

} // namespace

ServiceSetup ServiceSetup::FromSystem(const ScreenInfo& screen)
{
	// The lambda keeps its own copy of the screen facts but collects the other facts anew at each
	// call. The `webservice::` is needed because the plain name would find the member
	// systemDescription instead of the free function.
	return {platform::ServiceSettings::LoadBesideExecutable(), getMacAddress,
		[screen] { return webservice::systemDescription(collectSystemFacts(screen)); }};
}

ServiceManager::ServiceManager(ServiceSetup setup, QObject* parent)
	: QObject(parent)
	, m_setup(std::move(setup))
	, m_proxy(ServiceProxy::shared())
{
	std::string why;
	m_codec = FieldCodec::Create(m_setup.settings.FieldKey, m_setup.settings.FieldCodePage, &why);
	if (!m_codec) {
		qWarning("web service calls are off: %s", why.c_str());
	}
	m_proxy.setService(m_setup.settings.EndpointUrl, m_setup.settings.Namespace);
	m_proxy.setTimeouts(kCallTimeoutSeconds);
}

ServiceManager::~ServiceManager() = default;

// Every slot: nothing escapes, and only a successful, decodable reply emits.

void ServiceManager::call(const char* operation, const std::function<void()>& exchange)
{
	// This test is what makes the unchecked `m_codec->` in the exchanges valid, so they must run
	// only through here.
	if (!m_codec) {
		LogDropped(operation, "not called: the field settings cannot code texts");
		return;
	}
	try {
		exchange();
	} catch (...) {
		LogDropped(operation, "reply dropped: " + CaughtText());
	}
}

void ServiceManager::GetSystemMessage(QString version)
{
	// Capturing by reference works because call() runs the lambda before it returns.
	call("GetSystemMessage", [&] {
		const std::string encodedVersion = m_codec->encode(version);
		const std::string mac = m_codec->encode(m_setup.macText());
		const std::string extension = m_codec->encode(m_setup.systemDescription());
		const CallResult reply = m_proxy.GetSystemMessage(mac, encodedVersion, extension);
		if (Usable("GetSystemMessage", reply, true)) {
			emit getSystemMessage(m_codec->decode(*reply.result));
		}
	});
}

void ServiceManager::fetchList(const char* operation, CallResult (ServiceProxy::*fetch)(),
	void (ServiceManager::*signal)(QStringList))
{
	call(operation, [&] {
		const CallResult reply = (m_proxy.*fetch)();
		if (Usable(operation, reply, true)) {
			// Empty items vanish: "a,,b," gives "a" and "b". An empty text gives an empty list,
			// which is still emitted.
			const QStringList list = m_codec->decode(*reply.result).split(QLatin1Char(','), Qt::SkipEmptyParts);
			emit(this->*signal)(list);
		}
	});
}

void ServiceManager::GetSensitiveWords()
{
	fetchList("GetSensitiveWords", &ServiceProxy::GetSensitiveWords, &ServiceManager::getSensitiveWords);
}

void ServiceManager::GetHotEd2ks()
{
	fetchList("GetHotEd2ks", &ServiceProxy::GetHotEd2ks, &ServiceManager::getHotEd2ks);
}

void ServiceManager::GetHotWords()
{
	fetchList("GetHotWords", &ServiceProxy::GetHotWords, &ServiceManager::getHotWords);
}

void ServiceManager::SetSearchLog(QString key)
{
	call("SetSearchLog", [&] {
		const std::string keys = m_codec->encode(key);
		const std::string mac = m_codec->encode(m_setup.macText());
		// No result is needed, since the proxy never fills one for this operation; code 0 is
		// enough. The signal hands back the plain key, not its encoded form.
		if (Usable("SetSearchLog", m_proxy.SetSearchLog(mac, keys), false)) {
			emit setSearchLog(key);
		}
	});
}

void ServiceManager::SetFeedback(QString version, int type, QString content)
{
	call("SetFeedback", [&] {
		const std::string encodedVersion = m_codec->encode(version);
		const std::string encodedContent = m_codec->encode(content);
		const std::string mac = m_codec->encode(m_setup.macText());
		if (Usable("SetFeedback", m_proxy.SetFeedback(mac, encodedVersion, type, encodedContent), false)) {
			emit setFeedback(version, type, content);
		}
	});
}

} // namespace webservice
