#include "webservice/ServiceManager.h"

#include <iostream>

namespace webservice {

namespace {

constexpr int kCallTimeoutSeconds = 10;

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
		if (reply.code != 0 || !reply.result) {
			return;
		}
		emit getSystemMessage(m_codec->decode(*reply.result));
	} catch (...) {
	}
}

void ServiceManager::fetchList(CallResult (ServiceProxy::*fetch)(), void (ServiceManager::*signal)(QStringList))
{
	if (!m_codec) {
		return;
	}
	try {
		const CallResult reply = (m_proxy.*fetch)();
		if (reply.code != 0 || !reply.result) {
			return;
		}
		const QStringList list = m_codec->decode(*reply.result).split(QLatin1Char(','), Qt::SkipEmptyParts);
		emit(this->*signal)(list);
	} catch (...) {
	}
}

void ServiceManager::GetSensitiveWords()
{
	fetchList(&ServiceProxy::GetSensitiveWords, &ServiceManager::getSensitiveWords);
}

void ServiceManager::GetHotEd2ks()
{
	fetchList(&ServiceProxy::GetHotEd2ks, &ServiceManager::getHotEd2ks);
}

void ServiceManager::GetHotWords()
{
	fetchList(&ServiceProxy::GetHotWords, &ServiceManager::getHotWords);
}

void ServiceManager::SetSearchLog(QString key)
{
	if (!m_codec) {
		return;
	}
	try {
		const std::string keys = m_codec->encode(key);
		const std::string mac = m_codec->encode(m_setup.macText());
		if (m_proxy.SetSearchLog(mac, keys).code != 0) {
			return;
		}
		emit setSearchLog(key);
	} catch (...) {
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
		if (m_proxy.SetFeedback(mac, encodedVersion, type, encodedContent).code != 0) {
			return;
		}
		emit setFeedback(version, type, content);
	} catch (...) {
	}
}

} // namespace webservice
