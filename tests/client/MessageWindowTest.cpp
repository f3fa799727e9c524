// The shared message window on the offscreen platform: its answers, the
// wait of a message asked for while another is open, each call's own
// answer, plain text shown as it stands, and which links it opens. Messages
// are answered by a hook that plays the user: it presses the window's own
// buttons from the window's waiting loop.

#include "client/MessageWindow.h"
#include "client/TitleBar.h"
#include "shared/resources/ClientResources.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

namespace {

QLabel* messageLabel(MessageWindow& window)
{
	return window.findChild<QLabel*>(QStringLiteral("messageLabel"));
}

QPushButton* button(MessageWindow& window, const char* name)
{
	return window.findChild<QPushButton*>(QLatin1String(name));
}

QToolButton* closeButton(MessageWindow& window)
{
	return window.findChild<TitleBar*>(QStringLiteral("titleBar"))->closeButton;
}

// The text as the label shows it.
QString shownText(MessageWindow& window)
{
	QTextDocument document;
	document.setHtml(messageLabel(window)->text());
	return document.toPlainText();
}

std::vector<QString> anchors(const QString& html)
{
	QTextDocument document;
	document.setHtml(html);
	std::vector<QString> found;
	for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
		for (auto it = block.begin(); !it.atEnd(); ++it) {
			if (it.fragment().charFormat().isAnchor()) {
				found.push_back(it.fragment().charFormat().anchorHref());
			}
		}
	}
	return found;
}

// What the hook saw of a message when it took the window.
struct Seen {
	QString title;
	QString text;
	bool cancelVisible;
	bool windowVisible;
	Qt::WindowModality modality;
};

// Plays the user. For each message that takes the window it records what
// is on show, then runs the action scripted for its title from the window's
// event loop (queued, as a click of the user arrives).
class User {
public:
	using Action = std::function<void(MessageWindow&)>;

	User()
	{
		MessageWindow::setShownHook([this](MessageWindow& window, const MessageWindow::Message& message) {
			seen.push_back({message.title, shownText(window), button(window, "cancelButton")->isVisible(),
				window.isVisible(), window.windowModality()});
			const auto action = script.find(message.title);
			if (action != script.end()) {
				Action run = action->second;
				QMetaObject::invokeMethod(&window, [run, &window] { run(window); }, Qt::QueuedConnection);
			}
		});
	}
	~User() { MessageWindow::setShownHook(nullptr); }

	std::map<QString, Action> script;
	std::vector<Seen> seen;
};

void clickOk(MessageWindow& window) { button(window, "okButton")->click(); }
void clickCancel(MessageWindow& window) { button(window, "cancelButton")->click(); }
void clickClose(MessageWindow& window) { closeButton(window)->click(); }
void closeWindow(MessageWindow& window) { window.close(); }

class MessageWindowTest : public ::testing::Test {
protected:
	static void SetUpTestSuite() { initClientResources(); }

	User user;
	MessageWindow window;
};

TEST_F(MessageWindowTest, IsAFixedSizeWindowWithOkAndCancel)
{
	EXPECT_EQ(window.objectName(), QStringLiteral("messageWindow"));
	EXPECT_EQ(window.size(), QSize(380, 180));
	EXPECT_EQ(window.minimumSize(), window.maximumSize());
	EXPECT_EQ(button(window, "okButton")->text(), QStringLiteral("确定"));
	EXPECT_EQ(button(window, "cancelButton")->text(), QStringLiteral("取消"));
	auto* titleBar = window.findChild<TitleBar*>(QStringLiteral("titleBar"));
	ASSERT_NE(titleBar, nullptr);
	for (QToolButton* hidden : {titleBar->skinButton, titleBar->miniPortalButton, titleBar->cloudPlayButton,
			 titleBar->menuButton, titleBar->minButton, titleBar->maxButton}) {
		EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
	}
	EXPECT_FALSE(titleBar->closeButton->isHidden());
}

TEST_F(MessageWindowTest, AnswersFollowTheButtonThatEndedTheWait)
{
	struct Case {
		const char* name;
		bool withCancel;
		User::Action action;
		bool answer;
	};
	const std::vector<Case> cases = {
		{"OK of a question", true, clickOk, true},
		{"Cancel of a question", true, clickCancel, false},
		{"title bar close of a question", true, clickClose, false},
		{"window closed otherwise", true, closeWindow, false},
		{"OK of a notice", false, clickOk, true},
		{"title bar close of a notice", false, clickClose, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		user.seen.clear();
		user.script = {{QStringLiteral("标题"), c.action}};
		EXPECT_EQ(window.showMessage(QStringLiteral("标题"), QStringLiteral("正文"), c.withCancel), c.answer);
		ASSERT_EQ(user.seen.size(), 1u);
		EXPECT_EQ(user.seen[0].text, QStringLiteral("正文"));
		EXPECT_EQ(user.seen[0].cancelVisible, c.withCancel);
		EXPECT_TRUE(user.seen[0].windowVisible);
		EXPECT_EQ(user.seen[0].modality, Qt::ApplicationModal);
		EXPECT_FALSE(window.isVisible());
	}
}

TEST_F(MessageWindowTest, TitleShowsInTheTitleBar)
{
	user.script = {{QStringLiteral("系统通知"), [](MessageWindow& w) {
		EXPECT_EQ(w.findChild<TitleBar*>(QStringLiteral("titleBar"))->titleLabel->text(), QStringLiteral("系统通知"));
		clickOk(w);
	}}};
	EXPECT_TRUE(window.showMessage(QStringLiteral("系统通知"), QStringLiteral("x")));
}

// An answer given to one message is never the answer of the next.
TEST_F(MessageWindowTest, EveryCallStartsWithoutAnAnswer)
{
	user.script = {{QStringLiteral("first"), clickOk}, {QStringLiteral("second"), closeWindow}};
	EXPECT_TRUE(window.showMessage(QStringLiteral("first"), QStringLiteral("a"), true));
	EXPECT_FALSE(window.showMessage(QStringLiteral("second"), QStringLiteral("b"), true));
}

// A message asked for while one is open (here from the first one's waiting
// loop) waits until the first is answered; each caller gets its own answer.
TEST_F(MessageWindowTest, SecondMessageWaitsForTheFirstAndEachGetsItsOwnAnswer)
{
	bool secondAnswer = true;
	bool secondReturned = false;
	QString onShowWhenFirstAnswered;
	user.script = {
		{QStringLiteral("first"), [&](MessageWindow& w) {
			// The user answers the first after the second was asked for.
			QMetaObject::invokeMethod(&w, [&] {
				onShowWhenFirstAnswered = shownText(w);
				clickOk(w);
			}, Qt::QueuedConnection);
			secondAnswer = w.showMessage(QStringLiteral("second"), QStringLiteral("two"), true);
			secondReturned = true;
		}},
		{QStringLiteral("second"), clickCancel},
	};

	const bool firstAnswer = window.showMessage(QStringLiteral("first"), QStringLiteral("one"), true);

	EXPECT_TRUE(firstAnswer);
	EXPECT_TRUE(secondReturned);
	EXPECT_FALSE(secondAnswer);
	EXPECT_EQ(onShowWhenFirstAnswered, QStringLiteral("one"));
	ASSERT_EQ(user.seen.size(), 2u);
	EXPECT_EQ(user.seen[0].title, QStringLiteral("first"));
	EXPECT_EQ(user.seen[1].title, QStringLiteral("second"));
	EXPECT_EQ(user.seen[1].text, QStringLiteral("two"));
	EXPECT_TRUE(user.seen[1].cancelVisible);
	EXPECT_FALSE(window.isVisible());
}

// Closing the window in another way while a second message waits answers
// the first with false and shows the second.
TEST_F(MessageWindowTest, CloseWhileAnotherWaitsPassesTheWindowOn)
{
	bool secondAnswer = false;
	user.script = {
		{QStringLiteral("first"), [&](MessageWindow& w) {
			QMetaObject::invokeMethod(&w, [&w] { w.close(); }, Qt::QueuedConnection);
			secondAnswer = w.showMessage(QStringLiteral("second"), QStringLiteral("two"), false);
		}},
		{QStringLiteral("second"), [](MessageWindow& w) {
			EXPECT_TRUE(w.isVisible());
			clickOk(w);
		}},
	};
	EXPECT_FALSE(window.showMessage(QStringLiteral("first"), QStringLiteral("one"), true));
	EXPECT_TRUE(secondAnswer);
	EXPECT_EQ(user.seen.size(), 2u);
}

TEST_F(MessageWindowTest, PlainTextIsShownAsItStands)
{
	const std::vector<QString> texts = {
		QStringLiteral("<b>x</b>"),
		QStringLiteral("a & b &amp; <i>c</i>"),
		QStringLiteral("<a href=\"file:///etc/passwd\">y</a>"),
		QStringLiteral("two  spaces\nand a second line"),
		QStringLiteral("<script>alert(1)</script> http://example.test/<b>"),
	};
	for (const QString& text : texts) {
		SCOPED_TRACE(text.toStdString());
		user.seen.clear();
		user.script = {{QStringLiteral("t"), clickOk}};
		window.showMessage(QStringLiteral("t"), text);
		ASSERT_EQ(user.seen.size(), 1u);
		EXPECT_EQ(user.seen[0].text, text);
	}
}

TEST_F(MessageWindowTest, RichTextFromTheProgramIsRendered)
{
	user.script = {{QStringLiteral("关于"), clickOk}};
	window.showMessage(QStringLiteral("关于"), QStringLiteral("Version: <b>1.0.0.7</b>"), false, Qt::RichText);
	ASSERT_EQ(user.seen.size(), 1u);
	EXPECT_EQ(user.seen[0].text, QStringLiteral("Version: 1.0.0.7"));
}

TEST_F(MessageWindowTest, WebAddressesInPlainTextBecomeLinks)
{
	struct Case {
		QString text;
		std::vector<QString> links;
	};
	const std::vector<Case> cases = {
		{QStringLiteral("详情见 http://example.test/a?b=1&c=2 。"), {QStringLiteral("http://example.test/a?b=1&c=2")}},
		{QStringLiteral("https://example.test/x\nhttp://example.test/y"),
			{QStringLiteral("https://example.test/x"), QStringLiteral("http://example.test/y")}},
		{QStringLiteral("file:///etc/passwd javascript:alert(1) ftp://example.test/"), {}},
		{QStringLiteral("<a href=\"file:///etc/passwd\">http://example.test/</a>"), {QStringLiteral("http://example.test/")}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.text.toStdString());
		QString html;
		user.script = {{QStringLiteral("t"), [&html](MessageWindow& w) {
			html = messageLabel(w)->text();
			clickOk(w);
		}}};
		window.showMessage(QStringLiteral("t"), c.text);
		EXPECT_EQ(anchors(html), c.links);
	}
}

// Only http and https links are handed to the system's browser. The
// browser is played by URL handlers that record what they are given.
TEST_F(MessageWindowTest, OnlyWebLinksAreOpened)
{
	const QStringList schemes = {"http", "https", "file", "ftp", "javascript", "mailto"};
	QTextBrowser recorder;
	std::vector<QUrl> opened;
	QObject::connect(&recorder, &QTextBrowser::anchorClicked, [&opened](const QUrl& url) { opened.push_back(url); });
	for (const QString& scheme : schemes) {
		QDesktopServices::setUrlHandler(scheme, &recorder, "anchorClicked");
	}

	const QStringList links = {"http://example.test/a", "file:///etc/passwd", "HTTPS://example.test/b",
		"javascript:alert(1)", "ftp://example.test/", "mailto:a@example.test", "not a link"};
	user.script = {{QStringLiteral("t"), [&links](MessageWindow& w) {
		for (const QString& link : links) {
			emit messageLabel(w)->linkActivated(link);
		}
		clickOk(w);
	}}};
	window.showMessage(QStringLiteral("t"), QStringLiteral("x"));

	for (const QString& scheme : schemes) {
		QDesktopServices::unsetUrlHandler(scheme);
	}
	const std::vector<QUrl> expected = {QUrl("http://example.test/a"), QUrl("HTTPS://example.test/b")};
	EXPECT_EQ(opened, expected);
}

TEST_F(MessageWindowTest, DoubleClickOnTheTitleBarDoesNothing)
{
	auto* titleBar = window.findChild<TitleBar*>(QStringLiteral("titleBar"));
	window.show();
	const QRect before = window.geometry();
	const QPointF at(titleBar->width() / 2.0, titleBar->height() / 2.0);
	QMouseEvent doubleClick(QEvent::MouseButtonDblClick, at, titleBar->mapToGlobal(at.toPoint()), Qt::LeftButton,
		Qt::LeftButton, Qt::NoModifier);
	QApplication::sendEvent(titleBar, &doubleClick);
	EXPECT_FALSE(titleBar->isMaximised());
	EXPECT_EQ(window.geometry(), before);
	window.hide();
}

TEST(MessageWindowInstanceTest, IsOneWindowWithoutParent)
{
	MessageWindow& first = MessageWindow::instance();
	EXPECT_EQ(&first, &MessageWindow::instance());
	EXPECT_EQ(first.parentWidget(), nullptr);
	EXPECT_FALSE(first.isVisible());
}

// A window deleted while callers wait ends their waits with false, and the
// callers no longer touch it.
TEST(MessageWindowDeleteTest, WaitEndedByDeletingTheWindowAnswersFalse)
{
	auto* window = new MessageWindow;
	int shown = 0;
	bool innerAnswer = true;
	MessageWindow::setShownHook([&](MessageWindow& w, const MessageWindow::Message&) {
		if (++shown == 1) {
			QMetaObject::invokeMethod(QCoreApplication::instance(), [&, window, waiting = &w] {
				QMetaObject::invokeMethod(QCoreApplication::instance(), [window] { delete window; }, Qt::QueuedConnection);
				innerAnswer = waiting->showMessage(QStringLiteral("waiting"), QStringLiteral("y"), true);
			}, Qt::QueuedConnection);
		}
	});
	EXPECT_FALSE(window->showMessage(QStringLiteral("t"), QStringLiteral("x"), true));
	MessageWindow::setShownHook(nullptr);
	EXPECT_FALSE(innerAnswer);
	EXPECT_EQ(shown, 1);
}

} // namespace
