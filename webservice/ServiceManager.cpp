#include "webservice/ServiceManager.h"

#include <QDebug>

#include <iostream>

namespace webservice {

namespace {

constexpr int kCallTimeoutSeconds = 10;

// The one debug-log line of a reply that emits nothing.
void LogDropped(const char* operation, const char* why, int code = 0)
{
	if (code != 0) {
		qDebug("web service: %s reply dropped: %s %d", operation, why, code);
	} else {
		qDebug("web service: %s reply dropped: %s", operation, why);
	}
}

// Whether the reply may be used; logs why not.
bool Usable(const char* operation, const CallResult& reply, bool needsResult)
{
	if (reply.code != 0) {
		LogDropped(operation, "the call failed with code", reply.code);
		return false;
	}
	if (needsResult && !reply.result) {
		LogDropped(operation, "it holds no result");
		return false;
	}
	return true;
}

} // namespace

ServiceSetup ServiceSetup::FromSystem()
{
	const ScreenInfo screen = captureScreen();
	return {platform::ServiceSettings::LoadBesideExecutable(), getMacAddress,
		[screen] { return webservice::systemDescription(collectSystemFacts(screen)); }};
}

ServiceManager::ServiceManager(QObject* parent)
	: ServiceManager(ServiceSetup::FromSystem(), parent)
{
}

ServiceManager::ServiceManager(ServiceSetup setup, QObject* parent)
	: QObject(parent)
	, m_setup(std::move(setup))
	, m_proxy(ServiceProxy::shared())
{
	std::string why;
	m_codec = FieldCodec::Create(m_setup.settings.FieldKey, m_setup.settings.FieldCodePage, &why);
	if (!m_codec) {
		std::cerr << "Quillmoor: web service calls are off: " << why << std::endl;
	}
	m_proxy.setService(m_setup.settings.EndpointUrl, m_setup.settings.Namespace);
	m_proxy.setTimeouts(kCallTimeoutSeconds);
}

ServiceManager::~ServiceManager() = default;

// Every slot: nothing escapes, and only a successful, decodable reply emits.

void ServiceManager::GetSystemMessage(QString version)
{
	if (!m_codec) {
		return;
	}
	try {
		const std::string encodedVersion = m_codec->encode(version);
		const std::string mac = m_codec->encode(m_setup.macText());
		const std::string extension = m_codec->encode(m_setup.systemDescription());
		const CallResult reply = m_proxy.GetSystemMessage(mac, encodedVersion, extension);
		if (!Usable("GetSystemMessage", reply, true)) {
			return;
		}
		emit getSystemMessage(m_codec->decode(*reply.result));
	} catch (...) {
		LogDropped("GetSystemMessage", "a field cannot be coded");
	}
}

void ServiceManager::fetchList(const char* operation, CallResult (ServiceProxy::*fetch)(),
	void (ServiceManager::*signal)(QStringList))
{
	if (!m_codec) {
		return;
	}
	try {
		const CallResult reply = (m_proxy.*fetch)();
		if (!Usable(operation, reply, true)) {
			return;
		}
		const QStringList list = m_codec->decode(*reply.result).split(QLatin1Char(','), Qt::SkipEmptyParts);
		emit(this->*signal)(list);
	} catch (...) {
		LogDropped(operation, "a field cannot be coded");
	}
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
	if (!m_codec) {
		return;
	}
	try {
		const std::string keys = m_codec->encode(key);
		const std::string mac = m_codec->encode(m_setup.macText());
		if (!Usable("SetSearchLog", m_proxy.SetSearchLog(mac, keys), false)) {
			return;
		}
		emit setSearchLog(key);
	} catch (...) {
		LogDropped("SetSearchLog", "a field cannot be coded");
	}
}

void ServiceManager::SetFeedback(QString version, int type, QString content)
{
	if (!m_codec) {
		return;
	}
	try {
		const std::string encodedVersion = m_codec->encode(version);
		const std::string encodedContent = m_codec->encode(content);
		const std::string mac = m_codec->encode(m_setup.macText());
		if (!Usable("SetFeedback", m_proxy.SetFeedback(mac, encodedVersion, type, encodedContent), false)) {
			return;
		}
		emit setFeedback(version, type, content);
	} catch (...) {
		LogDropped("SetFeedback", "a field cannot be coded");
	}
}

} // namespace webservice
