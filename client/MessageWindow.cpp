/*
 * Asks the user one question at a time in a single window and makes each caller wait for its own
 * answer. showMessage puts a Request from its own stack at the back of m_requests and runs a local
 * event loop; the request at the front is the one on show. A button, the close button or a window
 * close ends in answerFront, which stores the answer, ends that caller's loop and gives the window
 * to the next request, or closes it. Local loops nest, so a caller answered early returns only
 * after the calls begun later inside its loop have returned.
 */
#include "MessageWindow.h"

#include "Content.h"
#include "SkinnedPaint.h"
#include "StatusBar.h"
#include "TitleBar.h"
#include "WindowShape.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

// One showMessage call: its message, its own answer and the loop its caller
// waits in.
struct MessageWindow::Request {
	Message message;
	Qt::TextFormat format;
	QEventLoop* loop;
	bool answer = false;
	// Tells an answered request from one whose loop ended for another reason; answer alone cannot,
	// since false is also a real answer.
	bool done = false;
};

namespace {

MessageWindow::ShownHook shownHook;
MessageWindow* sharedWindow = nullptr;

void destroySharedWindow()
{
	delete sharedWindow;
	// Without this, instance() would hand out the deleted window.
	sharedWindow = nullptr;
}

bool isWebLink(const QUrl& url)
{
	const QString scheme = url.scheme().toLower();
	return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString escapedLines(const QString& text)
{
	// Escaping comes first, or the inserted br tags would be escaped too: "a<b", newline, "c"
	// becomes "a&lt;b<br>c".
	return text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
}

// Plain text as the label's rich text: shown literally, with its http and
// https addresses as links.
QString plainTextWithLinks(const QString& text)
{
	// The scheme is matched in lower case only, and an address runs on to the next space, angle
	// bracket or quote, so a full stop right after it belongs to the link.
	static const QRegularExpression webAddress(QStringLiteral("https?://[^\\s<>\"']+"));
	QString html = QStringLiteral("<span style=\"white-space: pre-wrap;\">");
	int from = 0;
	QRegularExpressionMatchIterator matches = webAddress.globalMatch(text);
	while (matches.hasNext()) {
		const QRegularExpressionMatch match = matches.next();
		// from is the end of the previous match. With one address at 4 to 14 in a text of 18
		// characters, this adds 0 to 4, the link follows, and the tail after the loop adds 14 to
		// 18.
		html += escapedLines(text.mid(from, match.capturedStart() - from));
		const QString address = match.captured().toHtmlEscaped();
		html += QStringLiteral("<a href=\"%1\">%1</a>").arg(address);
		from = match.capturedEnd();
	}
	html += escapedLines(text.mid(from));
	html += QLatin1String("</span>");
	return html;
}

} // namespace

void MessageWindow::setShownHook(ShownHook hook)
{
	shownHook = std::move(hook);
}

MessageWindow& MessageWindow::instance()
{
	if (!sharedWindow) {
		sharedWindow = new MessageWindow;
		// Widgets must go before the application object does.
		qAddPostRoutine(destroySharedWindow);
	}
	return *sharedWindow;
}

MessageWindow::MessageWindow(QWidget* parent)
	: BaseWindow(parent)
{
	setObjectName(QStringLiteral("messageWindow"));
	setFixedSize(380, 180);

	const WindowShape shape = buildFixedWindowShape(this);
	titleBar = shape.titleBar;
	content = shape.content;
	statusBar = shape.statusBar;
	// The close button answers the message instead of hiding the window, so the waiting caller is
	// released.
	connect(titleBar->closeButton, &QToolButton::clicked, this, &MessageWindow::reject);

	iconLabel = new QLabel(content);
	iconLabel->setFixedSize(45, 45);
	iconLabel->setScaledContents(true);
	messageLabel = new QLabel(content);
	messageLabel->setObjectName(QStringLiteral("messageLabel"));
	messageLabel->setWordWrap(true);
	messageLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
	// Links go through openLink, which opens web addresses only.
	messageLabel->setOpenExternalLinks(false);
	connect(messageLabel, &QLabel::linkActivated, this, &MessageWindow::openLink);

	auto* textRow = new QHBoxLayout;
	textRow->setSpacing(10);
	textRow->setContentsMargins(15, 0, 15, 0);
	textRow->addWidget(iconLabel);
	textRow->addWidget(messageLabel);

	const DialogButtons buttons = buildDialogButtons(content, QMargins(0, 0, 10, 10));
	okButton = buttons.ok;
	cancelButton = buttons.cancel;
	connect(okButton, &QPushButton::clicked, this, &MessageWindow::accept);
	connect(cancelButton, &QPushButton::clicked, this, &MessageWindow::reject);
	QHBoxLayout* buttonRow = buttons.row;

	auto* contentLayout = new QVBoxLayout(content);
	contentLayout->setSpacing(0);
	contentLayout->setContentsMargins(0, 20, 0, 20);
	contentLayout->addLayout(textRow);
	contentLayout->addStretch();
	contentLayout->addLayout(buttonRow);
}

MessageWindow::~MessageWindow()
{
	// Callers still waiting get false; they no longer touch this window.
	for (Request* request : m_requests) {
		// exit() only marks the loop as finished. The callers resume after this destructor, find
		// their QPointer null and return the default answer.
		request->loop->exit();
	}
}

bool MessageWindow::showMessage(const QString& title, const QString& text, bool showCancel, Qt::TextFormat format)
{
	QEventLoop loop;
	Request request {{title, text, showCancel}, format, &loop};
	// The window can be deleted while the loop runs, so members may be used after display or exec
	// only if this is still set.
	QPointer<MessageWindow> self(this);
	// The list holds the address of a local, so the request must be out of it before this function
	// returns: answerFront takes it out on an answer, withdraw otherwise.
	m_requests.push_back(&request);
	if (m_requests.front() == &request) {
		display(request);
	}
	// The shown hook may already have answered inside display. Starting the loop then would hang,
	// because exec() forgets an exit() made before it.
	if (self && !request.done) {
		loop.exec(QEventLoop::DialogExec);
	}
	// Without an answer the loop ended because the application is quitting
	// or the window went away.
	if (self && !request.done) {
		withdraw(&request);
	}
	return request.answer;
}

void MessageWindow::accept()
{
	answerFront(true);
}

void MessageWindow::reject()
{
	answerFront(false);
}

bool MessageWindow::eventFilter(QObject* watched, QEvent* event)
{
	return isTitleBarDoubleClick(watched, event, titleBar) || BaseWindow::eventFilter(watched, event);
}

void MessageWindow::paintEvent(QPaintEvent* event)
{
	paintSkinned(*this, event);
}

void MessageWindow::closeEvent(QCloseEvent* event)
{
	if (!m_requests.empty()) {
		// For the last message answerFront calls close() again from inside this close; Qt is
		// already closing the widget, so that call does nothing and the event goes on to the base
		// class below.
		answerFront(false);
		// The next message takes the window.
		if (!m_requests.empty()) {
			event->ignore();
			return;
		}
	}
	BaseWindow::closeEvent(event);
}

void MessageWindow::display(const Request& request)
{
	titleBar->titleLabel->setText(request.message.title);
	if (request.format == Qt::PlainText) {
		// Even plain text is set as rich text, since the links need markup; plainTextWithLinks has
		// escaped everything else.
		messageLabel->setTextFormat(Qt::RichText);
		messageLabel->setText(plainTextWithLinks(request.message.text));
	} else {
		messageLabel->setTextFormat(request.format);
		messageLabel->setText(request.message.text);
	}
	iconLabel->setPixmap(QPixmap(QStringLiteral(":/Image/attention.png")));
	// The window is reused, so the button must be shown or hidden anew for each message.
	cancelButton->setVisible(request.message.withCancel);
	setWindowModality(Qt::ApplicationModal);
	show();
	if (shownHook) {
		// Must stay the last step: the hook may answer at once, which can display the next message
		// from within this call, or close the window.
		shownHook(*this, request.message);
	}
}

void MessageWindow::answerFront(bool answer)
{
	if (m_requests.empty()) {
		return;
	}
	Request* request = m_requests.front();
	// The request leaves the queue before display or close runs; otherwise closeEvent would find
	// it still at the front and answer it a second time.
	m_requests.pop_front();
	request->answer = answer;
	request->done = true;
	// The caller cannot resume until control returns to its loop, so its Request stays valid up to
	// here.
	request->loop->exit();
	if (!m_requests.empty()) {
		display(*m_requests.front());
	} else {
		close();
	}
}

void MessageWindow::withdraw(Request* request)
{
	// Read before the removal, which changes the front. The queue cannot be empty here, because a
	// request that is not done is still in it.
	const bool wasShown = m_requests.front() == request;
	m_requests.remove(request);
	// A request that was still waiting its turn leaves without disturbing the message on show.
	if (!wasShown) {
		return;
	}
	if (!m_requests.empty()) {
		display(*m_requests.front());
	} else {
		close();
	}
}

void MessageWindow::openLink(const QString& link)
{
	const QUrl url(link);
	if (isWebLink(url)) {
		QDesktopServices::openUrl(url);
	}
}
