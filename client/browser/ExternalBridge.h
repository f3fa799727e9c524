#ifndef CLIENT_BROWSER_EXTERNALBRIDGE_H
#define CLIENT_BROWSER_EXTERNALBRIDGE_H

// ExternalBridge: the object a pane publishes on its web channel for the
// page's window.external. The injected scripts check the call's arguments
// in the page and hand over only the address; the bridge passes a
// non-empty address to its handler. Only the pane's own scripts, in a
// script world the page cannot reach, talk to it.

#include <QObject>
#include <QString>

#include <functional>

class ExternalBridge : public QObject {
	Q_OBJECT

public:
	using Handler = std::function<void(const QString& address)>;

	ExternalBridge(Handler handler, QObject* parent);

public slots:
	void call(const QString& address);

private:
	Handler handler;
};

#endif
