#ifndef TESTS_CLIENT_LOCALPAGESERVER_H
#define TESTS_CLIENT_LOCALPAGESERVER_H

// A small HTTP server on 127.0.0.1 for the windows with a real browser
// pane: it serves the pages the test gives it (by path, the query ignored)
// and records every request target (path and query) in order. Unknown paths
// get 404. One request per connection.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

namespace panetest {

class LocalPageServer : public QObject {
public:
	LocalPageServer()
	{
		m_server.listen(QHostAddress::LocalHost, 0);
		connect(&m_server, &QTcpServer::newConnection, this, &LocalPageServer::accept);
	}

	bool listening() const { return m_server.isListening(); }
	// "http://127.0.0.1:<port>".
	QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

	// `headers` are extra header lines, such as "Set-Cookie: a=1; Path=/".
	void setPage(const QString& path, const QByteArray& body, QList<QByteArray> headers = {})
	{
		m_pages.insert(path, Page{body, std::move(headers)});
	}

	const QStringList& targets() const { return m_targets; }
	bool wasAsked(const QString& target) const { return m_targets.contains(target); }

private:
	struct Page {
		QByteArray body;
		QList<QByteArray> headers;
	};

	void accept()
	{
		while (QTcpSocket* socket = m_server.nextPendingConnection()) {
			connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
			connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
		}
	}

	void read(QTcpSocket* socket)
	{
		QByteArray& buffer = m_buffers[socket];
		buffer += socket->readAll();
		const int end = buffer.indexOf("\r\n\r\n");
		if (end < 0) {
			if (buffer.size() > 65536) {
				m_buffers.remove(socket);
				socket->abort();
			}
			return;
		}
		const QByteArray requestLine = buffer.left(buffer.indexOf("\r\n"));
		m_buffers.remove(socket);
		const QString target = QString::fromLatin1(requestLine.split(' ').value(1));
		m_targets.append(target);

		const auto page = m_pages.constFind(target.section(QLatin1Char('?'), 0, 0));
		QByteArray reply;
		if (page == m_pages.constEnd()) {
			reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
		} else {
			reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n";
			for (const QByteArray& header : page->headers) {
				reply += header + "\r\n";
			}
			reply += "Content-Length: " + QByteArray::number(page->body.size()) + "\r\nConnection: close\r\n\r\n";
			reply += page->body;
		}
		socket->write(reply);
		socket->disconnectFromHost();
	}

	QTcpServer m_server;
	QHash<QString, Page> m_pages;
	QHash<QTcpSocket*, QByteArray> m_buffers;
	QStringList m_targets;
};

} // namespace panetest

#endif
