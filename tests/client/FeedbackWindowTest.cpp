// The feedback window against the real service manager on its own worker
// thread and a loopback SOAP service: what the window shows for each report
// type, the refusal of an empty report, and a valid report arriving at the
// service as SetFeedback("1.0.0.7", type, text).

#include "client/FeedbackWindow.h"
#include "LoopbackSoapService.h"
#include "client/MainWindow.h"
#include "client/MessageWindow.h"
#include "client/TitleBar.h"
#include "shared/resources/ClientResources.h"
#include "webservice/FieldCoding.h"
#include "webservice/ServiceManager.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Given both to the loopback service and to the manager's settings, so the two ends agree on one
// namespace.
const std::string kNamespace = "http://ws.example.test/";

// Wire form of an expected text. The service records its fields still encoded, so tests compare
// with this and not with the plain text; that works because equal input encodes to equal output.
std::string Encoded(const QString& text)
{
	std::string why;
	return webservice::FieldCodec::Create("tolvexan", "GBK", &why)->encode(text);
}

// One setFeedback signal from the manager. Version and content are plain text again here, unlike
// the encoded fields of a ReceivedCall.
struct Reported {
	QString version;
	int type;
	QString content;
};

// A report goes from m_window through theServiceManager to the manager on m_worker and on to
// m_service; the reply comes back as setFeedback into m_reported. Tests wait for both ends with
// waitForReports.
class FeedbackWindowTest : public ::testing::Test {
protected:
	// m_window is a member and is built before the constructor's body runs, so loading the
	// resources there would come too late for it.
	static void SetUpTestSuite() { initClientResources(); }

	FeedbackWindowTest()
		: m_service(kNamespace)
	{
		webservice::ServiceSetup setup;
		setup.settings = platform::ServiceSettings::Defaults();
		setup.settings.EndpointUrl = m_service.endpoint();
		setup.settings.Namespace = kNamespace;
		setup.macText = [] { return QStringLiteral("001a2b3c4d5e"); };
		setup.systemDescription = [] { return QStringLiteral("os=Linux"); };
		m_manager = std::make_unique<webservice::ServiceManager>(std::move(setup));
		// m_receiver lives on the test thread, so a signal emitted on the worker is queued and the
		// lambda runs here while events are processed. m_reported therefore needs no lock.
		QObject::connect(m_manager.get(), &webservice::ServiceManager::setFeedback, &m_receiver,
			[this](QString version, int type, QString content) { m_reported.push_back({version, type, content}); });
		m_manager->moveToThread(&m_worker);
		m_worker.start();
		theServiceManager = m_manager.get();

		MessageWindow::setShownHook([this](MessageWindow& window, const MessageWindow::Message& message) {
			m_messages.push_back(message);
			// Queued, so accept() runs from the event loop after the hook has returned. With the
			// window as context, Qt drops the call if the window is destroyed first.
			QMetaObject::invokeMethod(&window, [&window] { window.accept(); }, Qt::QueuedConnection);
		});
	}

	~FeedbackWindowTest() override
	{
		// The hook captures this and the global points at m_manager, so both are cleared before
		// the members go.
		MessageWindow::setShownHook(nullptr);
		theServiceManager = nullptr;
		// quit() only asks the loop to end; wait() blocks until it has. A QThread destroyed while
		// running aborts the program, and the manager may be deleted from this thread only once
		// its own has stopped.
		m_worker.quit();
		m_worker.wait();
	}

	QRadioButton* typeButton(int id)
	{
		auto* group = m_window.findChild<QButtonGroup*>(QStringLiteral("feedbackTypeButtonGroup"));
		return group ? qobject_cast<QRadioButton*>(group->button(id)) : nullptr;
	}
	QPlainTextEdit* edit()
	{
		return m_window.findChild<QPlainTextEdit*>(QStringLiteral("feedbackContentPlainTextEdit"));
	}
	void press(const char* name) { m_window.findChild<QPushButton*>(QLatin1String(name))->click(); }

	// Runs this thread's event loop until the service has seen `count`
	// calls and their replies are back (10 s at most).
	bool waitForReports(size_t count)
	{
		QElapsedTimer timer;
		timer.start();
		// Both counts matter: the service has the call before the reply's queued signal is handled
		// here, so waiting for calls() alone could leave m_reported empty when a test reads
		// back().
		while ((m_service.calls().size() < count || m_reported.size() < count) && timer.elapsed() < 10000) {
			QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
			QThread::msleep(1);
		}
		return m_service.calls().size() >= count && m_reported.size() >= count;
	}

	// Members are destroyed from the bottom up: the window first, and the manager before the
	// thread object and the service it used.
	LoopbackSoapService m_service;
	QThread m_worker;
	QObject m_receiver;
	std::unique_ptr<webservice::ServiceManager> m_manager;
	std::vector<Reported> m_reported;
	std::vector<MessageWindow::Message> m_messages;
	FeedbackWindow m_window;
};

TEST_F(FeedbackWindowTest, IsAFixedSizeWindowWithThreeReportTypes)
{
	EXPECT_EQ(m_window.objectName(), QStringLiteral("feedbackWindow"));
	EXPECT_EQ(m_window.size(), QSize(700, 400));
	EXPECT_EQ(m_window.minimumSize(), m_window.maximumSize());
	const QStringList names = {QStringLiteral("BUG报告"), QStringLiteral("涉黄资源"), QStringLiteral("盗版资源")};
	for (int id = 0; id < names.size(); ++id) {
		ASSERT_NE(typeButton(id), nullptr) << id;
		EXPECT_EQ(typeButton(id)->text(), names.at(id));
		EXPECT_EQ(typeButton(id)->isChecked(), id == 0);
	}
	ASSERT_NE(edit(), nullptr);
	EXPECT_EQ(edit()->height(), 120);
	auto* titleBar = m_window.findChild<TitleBar*>(QStringLiteral("titleBar"));
	ASSERT_NE(titleBar, nullptr);
	// isHidden() reads the widget's own flag, so it works although the window is not shown in this
	// test; isVisible() would be false for a button that is not hidden too.
	for (QToolButton* hidden : {titleBar->skinButton, titleBar->miniPortalButton, titleBar->cloudPlayButton,
			 titleBar->menuButton, titleBar->minButton, titleBar->maxButton}) {
		EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
	}
}

// Each opening shows only the type it was opened for, checked.
TEST_F(FeedbackWindowTest, SetFeedbackShowsOnlyTheChosenType)
{
	struct Case {
		int type;
		QString text;
	};
	// Each opening starts from the state the one before left, and type 0 follows both other types,
	// so a button left showing or a text not cleared would be noticed.
	const std::vector<Case> openings = {
		{2, QStringLiteral("关键词：电影\ned2k://|file|a.avi|1|0123456789ABCDEF0123456789ABCDEF|/")},
		{0, QString()},
		{1, QStringLiteral("关键词：x")},
		{0, QString()},
	};
	for (const Case& c : openings) {
		SCOPED_TRACE(c.type);
		m_window.setFeedback(c.type, c.text);
		for (int id = 0; id < 3; ++id) {
			EXPECT_EQ(typeButton(id)->isHidden(), id != c.type) << id;
			EXPECT_EQ(typeButton(id)->isChecked(), id == c.type) << id;
		}
		EXPECT_EQ(edit()->toPlainText(), c.text);
	}
}

// A refused report sends nothing: the one valid report after them is the
// first call the service sees.
TEST_F(FeedbackWindowTest, BlankReportIsRefusedAndWindowStaysOpen)
{
	m_window.setFeedback(0, QString());
	m_window.show();
	const QStringList blanks = {QString(), QStringLiteral("   "), QStringLiteral("\n\t \n"), QStringLiteral("\u3000\n")};
	for (const QString& blank : blanks) {
		SCOPED_TRACE(blank.toStdString());
		m_messages.clear();
		edit()->setPlainText(blank);
		press("okButton");
		ASSERT_EQ(m_messages.size(), 1u);
		EXPECT_EQ(m_messages[0].title, QStringLiteral("提示"));
		EXPECT_EQ(m_messages[0].text, QStringLiteral("请填写反馈内容。"));
		EXPECT_FALSE(m_messages[0].withCancel);
		EXPECT_TRUE(m_window.isVisible());
	}

	edit()->setPlainText(QStringLiteral("有效"));
	press("okButton");
	ASSERT_TRUE(waitForReports(1));
	EXPECT_EQ(m_service.calls().size(), 1u);
	EXPECT_EQ(m_service.calls()[0].content, Encoded(QStringLiteral("有效")));
}

TEST_F(FeedbackWindowTest, ValidReportReachesTheServiceTrimmed)
{
	struct Case {
		int type;
		QString typed;
		QString sent;
	};
	const std::vector<Case> cases = {
		{0, QStringLiteral("  程序启动后没有反应\n"), QStringLiteral("程序启动后没有反应")},
		{1, QStringLiteral("关键词：x\ned2k://|file|b.avi|2|00|/"), QStringLiteral("关键词：x\ned2k://|file|b.avi|2|00|/")},
		{2, QStringLiteral("\n <b>盗版</b> & 链接 \t"), QStringLiteral("<b>盗版</b> & 链接")},
	};
	// Runs on across the cases because the service and m_reported keep their earlier entries: the
	// waits are for 1, 2 and 3, and back() is then this case's report.
	size_t sentSoFar = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.type);
		m_window.setFeedback(c.type, c.typed);
		m_window.show();
		press("okButton");
		EXPECT_FALSE(m_window.isVisible());
		// The trimming applies to what is sent; the edit keeps what was typed.
		EXPECT_EQ(edit()->toPlainText(), c.typed);
		ASSERT_TRUE(waitForReports(++sentSoFar));

		const ReceivedCall call = m_service.calls().back();
		EXPECT_EQ(call.operation, "SetFeedback");
		EXPECT_EQ(call.version, Encoded(QStringLiteral("1.0.0.7")));
		EXPECT_EQ(call.type, c.type);
		EXPECT_EQ(call.content, Encoded(c.sent));
		const Reported& back = m_reported.back();
		EXPECT_EQ(back.version, QStringLiteral("1.0.0.7"));
		EXPECT_EQ(back.type, c.type);
		EXPECT_EQ(back.content, c.sent);
	}
	EXPECT_TRUE(m_messages.empty());
}

TEST_F(FeedbackWindowTest, CancelHidesAndSendsNothing)
{
	m_window.setFeedback(1, QStringLiteral("不发送"));
	m_window.show();
	press("cancelButton");
	EXPECT_FALSE(m_window.isVisible());

	// This report ends the wait: had the cancelled one been sent, it would stand before this one
	// and calls() would hold two.
	m_window.setFeedback(0, QStringLiteral("发送"));
	press("okButton");
	ASSERT_TRUE(waitForReports(1));
	ASSERT_EQ(m_service.calls().size(), 1u);
	EXPECT_EQ(m_service.calls()[0].content, Encoded(QStringLiteral("发送")));
}

TEST_F(FeedbackWindowTest, WithoutServiceManagerTheReportIsDropped)
{
	// The manager still runs on its worker; only the window's way to it is gone. The window closes
	// as after a sent report.
	theServiceManager = nullptr;
	m_window.setFeedback(0, QStringLiteral("无处可去"));
	m_window.show();
	press("okButton");
	EXPECT_FALSE(m_window.isVisible());
	EXPECT_TRUE(m_messages.empty());
}

TEST_F(FeedbackWindowTest, DoubleClickOnTheTitleBarDoesNothing)
{
	auto* titleBar = m_window.findChild<TitleBar*>(QStringLiteral("titleBar"));
	m_window.show();
	const QRect before = m_window.geometry();
	const QPointF at(titleBar->width() / 2.0, titleBar->height() / 2.0);
	QMouseEvent doubleClick(QEvent::MouseButtonDblClick, at, titleBar->mapToGlobal(at.toPoint()), Qt::LeftButton,
		Qt::LeftButton, Qt::NoModifier);
	// sendEvent delivers at once, so the event may live on the stack and its effect is complete
	// when the checks run.
	QApplication::sendEvent(titleBar, &doubleClick);
	EXPECT_FALSE(titleBar->isMaximised());
	EXPECT_EQ(m_window.geometry(), before);
}

} // namespace
