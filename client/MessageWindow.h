#ifndef CLIENT_MESSAGEWINDOW_H
#define CLIENT_MESSAGEWINDOW_H

// MessageWindow: the program's one message box (object name
// "messageWindow", 380 x 180, not resizable). showMessage() shows a title, a
// text, the attention icon and OK (plus Cancel for questions), application
// modal, and blocks its caller in a local event loop until that message is
// answered; other events are processed meanwhile.
//
// Every call has its own answer, false until OK is pressed. A message asked
// for while another is open waits until the one before it is answered, then
// takes the window; so a caller never gets another message's answer.
//
// Text is plain by default (what the web service sends is never markup);
// only http and https links in it are made clickable, and only such links
// are ever opened, in the system's browser. GUI thread only.

#include "BaseWindow.h"

#include <QString>

#include <functional>
#include <list>

class Content;
class QCloseEvent;
class QEvent;
class QLabel;
class QPaintEvent;
class QPushButton;
class StatusBar;
class TitleBar;

class MessageWindow : public BaseWindow {
	Q_OBJECT

public:
	// What a message shows.
	struct Message {
		QString title;
		QString text;
		bool withCancel = false;
	};

	// Called each time a message takes the window, while it is shown and
	// before its caller waits: tests install one to see the message and
	// answer it (accept() or reject(), now or later). Empty: none.
	using ShownHook = std::function<void(MessageWindow& window, const Message& message)>;
	static void setShownHook(ShownHook hook);

	// The process's one message window, created on first use (no parent) and
	// deleted while the application object still exists (a post routine of
	// the application). Needs the QApplication.
	static MessageWindow& instance();

	explicit MessageWindow(QWidget* parent = nullptr);
	~MessageWindow() override;

	// Shows the message and waits for its answer: true after OK, false after
	// Cancel, the title bar's close button or any other close. `format` is
	// Qt::RichText only for texts the program writes itself.
	bool showMessage(const QString& title, const QString& text, bool showCancel = false,
		Qt::TextFormat format = Qt::PlainText);

signals:
	void okMessageHidden(bool);
	void msgChecked(bool, bool);

public slots:
	// Answer the message on show: true, or false.
	void accept();
	void reject();

protected:
	// Eats double-clicks on the title bar (no maximising).
	bool eventFilter(QObject* watched, QEvent* event) override;
	void paintEvent(QPaintEvent* event) override;
	// Answers the message on show with false.
	void closeEvent(QCloseEvent* event) override;

private:
	struct Request;

	void display(const Request& request);
	void answerFront(bool answer);
	void withdraw(Request* request);
	void openLink(const QString& link);

	TitleBar* titleBar;
	Content* content;
	StatusBar* statusBar;
	QLabel* messageLabel;
	QLabel* iconLabel;
	QPushButton* okButton;
	QPushButton* cancelButton;
	// Messages waiting, the one on show first; each lives on its caller's
	// stack for the length of its showMessage call.
	std::list<Request*> m_requests;
};

#endif
