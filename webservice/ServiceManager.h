#ifndef WEBSERVICE_SERVICEMANAGER_H
#define WEBSERVICE_SERVICEMANAGER_H

// The desktop client's one way to the makers' web service. It lives on a
// worker thread: each slot, invoked there by a queued call, makes one
// blocking call through the program's shared ServiceProxy and emits its
// signal only when the call succeeded and its reply decoded; a failure of any
// kind (a Body without the reply element among them) emits nothing and leaves
// one debug-log line. Text fields travel field-encoded in both directions.
//
// Construct it before it moves to its worker: the constructor sets up the
// shared proxy before any call.

#include "platform/ServiceSettings.h"
#include "webservice/FieldCoding.h"
#include "webservice/ServiceProxy.h"
#include "webservice/SystemInfo.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace webservice {

// Where the service is and what the requests say about this machine.
struct ServiceSetup {
	platform::ServiceSettings settings;
	std::function<QString()> macText;           // the adapter address text
	std::function<QString()> systemDescription; // the one-line description

	// service.ini beside the executable, the screen facts the client took on
	// its GUI thread, and the live system queries.
	static ServiceSetup FromSystem(const ScreenInfo& screen);
};

class ServiceManager : public QObject {
	Q_OBJECT

public:
	explicit ServiceManager(ServiceSetup setup, QObject* parent = nullptr);
	~ServiceManager() override;

signals:
	void getSystemMessage(QString message);
	void getSensitiveWords(QStringList sensitiveWords);
	void getHotEd2ks(QStringList hotEd2ks);
	void getHotWords(QStringList hotWords);
	void setSearchLog(QString key);
	void setFeedback(QString version, int type, QString content);

public slots:
	void GetSystemMessage(QString version);
	void GetSensitiveWords();
	void GetHotEd2ks();
	void GetHotWords();
	void SetSearchLog(QString key);
	void SetFeedback(QString version, int type, QString content);

private:
	// Runs one exchange with the service unless the fields cannot be coded;
	// whatever it throws ends it with a debug-log line.
	void call(const char* operation, const std::function<void()>& exchange);
	// Runs one fetch whose result is a list; emits `signal` with it.
	void fetchList(const char* operation, CallResult (ServiceProxy::*fetch)(),
		void (ServiceManager::*signal)(QStringList));

	ServiceSetup m_setup;
	std::optional<FieldCodec> m_codec; // none: the settings cannot code fields
	ServiceProxy& m_proxy;
};

} // namespace webservice

#endif
