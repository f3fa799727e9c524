// The service manager on its own worker thread against a gSOAP service
// generated from the same interface, on 127.0.0.1.

#include "LoopbackSoapService.h"
#include "webservice/FieldCoding.h"
#include "webservice/ServiceManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

using webservice::ServiceManager;

namespace {

const std::string kNamespace = "http://ws.example.test/";
const QString kMac = QStringLiteral("001a2b3c4d5e");
const QString kDescription = QStringLiteral("time=1|utc=8|mac=001a2b3c4d5e|os=Linux, 64bit|cpu=|memory=1|language=zh|country=CN|screen=0*0|bit=0");

// Codes with the same key that start() uses by default, so a result set with it can be read by the
// manager, and a field of a request can be compared with it directly.
std::string Encoded(const QString& text)
{
	std::string why;
	return webservice::FieldCodec::Create("tolvexan", "GBK", &why)->encode(text);
}

// Every Qt message of any thread while it lives (the manager logs on its
// worker thread).
class MessageLog {
public:
	// The target is set before the handler goes in, so that the first message handled already
	// finds a log. There is room for one previous handler, so two logs must not live at the same
	// time.
	MessageLog()
	{
		s_active = this;
		s_previous = qInstallMessageHandler(&MessageLog::handle);
	}
	~MessageLog()
	{
		// The earlier handler comes back first, and only then is the pointer cleared, so messages
		// from here on go to the usual place.
		qInstallMessageHandler(s_previous);
		s_active = nullptr;
	}
	MessageLog(const MessageLog&) = delete;
	MessageLog& operator=(const MessageLog&) = delete;

	// Returns a copy made under the lock, because the worker may still be appending while the test
	// reads.
	QStringList lines() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_lines;
	}

private:
	// Static because Qt takes a plain function pointer here; the object is found through s_active.
	// It can run on whichever thread logs, hence the lock around the append.
	static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
	{
		if (MessageLog* log = s_active) {
			std::lock_guard<std::mutex> lock(log->m_mutex);
			log->m_lines << message;
		}
	}

	// Atomic because the test's thread writes it while the worker thread may be reading it in the
	// handler.
	static inline std::atomic<MessageLog*> s_active{nullptr};
	static inline QtMessageHandler s_previous = nullptr;
	mutable std::mutex m_mutex;
	QStringList m_lines;
};

// One signal as received. Holding the arguments as variants lets signals of different signatures
// share one list and be compared as a whole.
struct Emitted {
	QString signal;
	QVariantList arguments;
};

// A manager moved to its own worker thread, and the signals it sent back to
// this (the GUI) thread, in order of arrival.
class ManagerOnWorker : public ::testing::Test {
protected:
	ManagerOnWorker()
		: m_service(kNamespace)
	{
	}

	~ManagerOnWorker() override
	{
		// The thread has to be finished before the members go: destroying a running QThread aborts
		// the program, and the manager may be deleted from this thread only once its own no longer
		// runs. Both calls do nothing harmful when a test never started the worker.
		m_worker.quit();
		m_worker.wait();
	}

	// Fixed machine texts unless `setup` brings its own.
	void start(const std::string& fieldKey = "tolvexan", webservice::ServiceSetup setup = {})
	{
		// Replaces whatever settings the caller brought; of a handed-in setup, just its functions
		// for the machine texts survive.
		setup.settings = platform::ServiceSettings::Defaults();
		setup.settings.EndpointUrl = m_service.endpoint();
		setup.settings.Namespace = kNamespace;
		setup.settings.FieldKey = fieldKey;
		if (!setup.macText) {
			setup.macText = [] { return kMac; };
		}
		if (!setup.systemDescription) {
			setup.systemDescription = [] { return kDescription; };
		}
		m_manager = std::make_unique<ServiceManager>(std::move(setup));
		// Connecting comes before the thread starts, so no signal can be missed. The move has to
		// be made from the thread the manager still belongs to, which is this one.
		connectSignals();
		m_manager->moveToThread(&m_worker);
		m_worker.start();
	}

	void connectSignals()
	{
		// Runs on this thread, not on the worker: m_receiver lives here, so Qt queues each signal
		// to this thread's event loop. That is why m_emitted needs no lock, and why nothing
		// arrives until the loop runs.
		const auto record = [this](const char* name, QVariantList arguments) {
			m_emitted.push_back({QString::fromLatin1(name), arguments});
		};
		ServiceManager* m = m_manager.get();
		QObject::connect(m, &ServiceManager::getSystemMessage, &m_receiver,
			[record](QString message) { record("getSystemMessage", {message}); });
		QObject::connect(m, &ServiceManager::getSensitiveWords, &m_receiver,
			[record](QStringList words) { record("getSensitiveWords", {words}); });
		QObject::connect(m, &ServiceManager::getHotEd2ks, &m_receiver,
			[record](QStringList links) { record("getHotEd2ks", {links}); });
		QObject::connect(m, &ServiceManager::getHotWords, &m_receiver,
			[record](QStringList words) { record("getHotWords", {words}); });
		QObject::connect(m, &ServiceManager::setSearchLog, &m_receiver,
			[record](QString key) { record("setSearchLog", {key}); });
		QObject::connect(m, &ServiceManager::setFeedback, &m_receiver,
			[record](QString version, int type, QString content) { record("setFeedback", {version, type, content}); });
	}

	// Queues a slot by name, as the desktop client does.
	void queue(const char* slot)
	{
		// The lookup by name happens at run time and gives false when no slot has that name and
		// those argument types. The assertion leaves this helper only; the test itself goes on.
		ASSERT_TRUE(QMetaObject::invokeMethod(m_manager.get(), slot, Qt::QueuedConnection));
	}
	void queue(const char* slot, const QString& text)
	{
		ASSERT_TRUE(QMetaObject::invokeMethod(m_manager.get(), slot, Qt::QueuedConnection, Q_ARG(QString, text)));
	}
	void queueFeedback(const QString& version, int type, const QString& content)
	{
		// The argument types have to match the slot's own, so the type travels as an int and not
		// as text.
		ASSERT_TRUE(QMetaObject::invokeMethod(m_manager.get(), "SetFeedback", Qt::QueuedConnection,
			Q_ARG(QString, version), Q_ARG(int, type), Q_ARG(QString, content)));
	}

	// Runs this thread's event loop until `count` signals arrived (10 s at most).
	bool waitForSignals(size_t count)
	{
		QElapsedTimer timer;
		timer.start();
		// Sleeping alone would not do, as the queued signals are delivered inside processEvents.
		// More than `count` may have arrived on return, so tests that need an exact number check
		// the size afterwards.
		while (m_emitted.size() < count && timer.elapsed() < 10000) {
			QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
			QThread::msleep(1);
		}
		return m_emitted.size() >= count;
	}

	// Runs the event loop until the service has seen `count` calls.
	bool waitForCalls(size_t count)
	{
		QElapsedTimer timer;
		timer.start();
		// A call can be counted while its reply is still on the way, so this does not prove that
		// the manager has finished with it.
		while (m_service.calls().size() < count && timer.elapsed() < 10000) {
			QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
			QThread::msleep(1);
		}
		return m_service.calls().size() >= count;
	}

	// The order of these members matters at the end: they are destroyed from the last to the
	// first, so the manager goes before the thread object it was moved to, and the service
	// outlives them both.
	LoopbackSoapService m_service;
	QThread m_worker;
	QObject m_receiver;
	std::unique_ptr<ServiceManager> m_manager;
	std::vector<Emitted> m_emitted;
};

} // namespace

TEST_F(ManagerOnWorker, EachOperationEmitsItsDecodedReply)
{
	// Results are set before the worker starts, so the first call already finds its own. The two
	// list replies hold a comma each and so must come back as two entries.
	m_service.setResult("GetSystemMessage", Encoded(QStringLiteral("欢迎使用 Quillmoor")));
	m_service.setResult("GetSensitiveWords", Encoded(QStringLiteral("赌博,枪支")));
	m_service.setResult("GetHotEd2ks", Encoded(QStringLiteral("ed2k://|file|a.avi|1|0123|/,ed2k://|file|b.avi|2|4567|/")));
	m_service.setResult("GetHotWords", Encoded(QStringLiteral("电影")));
	start();
	queue("GetSystemMessage", QStringLiteral("1.0.0.7"));
	queue("GetSensitiveWords");
	queue("GetHotEd2ks");
	queue("GetHotWords");
	queue("SetSearchLog", QStringLiteral("电影"));
	queueFeedback(QStringLiteral("1.0.0.7"), 3, QStringLiteral("很好"));
	// The worker runs the queued slots one after another, so the signals arrive in the order of
	// the calls and can be compared by index.
	ASSERT_TRUE(waitForSignals(6));

	const std::vector<std::pair<QString, QVariantList>> expected = {
		{"getSystemMessage", {QStringLiteral("欢迎使用 Quillmoor")}},
		{"getSensitiveWords", {QStringList {QStringLiteral("赌博"), QStringLiteral("枪支")}}},
		{"getHotEd2ks", {QStringList {QStringLiteral("ed2k://|file|a.avi|1|0123|/"), QStringLiteral("ed2k://|file|b.avi|2|4567|/")}}},
		{"getHotWords", {QStringList {QStringLiteral("电影")}}},
		{"setSearchLog", {QStringLiteral("电影")}},
		{"setFeedback", {QStringLiteral("1.0.0.7"), 3, QStringLiteral("很好")}},
	};
	// Stops the test on a wrong count; the loop below would otherwise index past the end of the
	// shorter list.
	ASSERT_EQ(m_emitted.size(), expected.size());
	for (size_t i = 0; i < expected.size(); ++i) {
		EXPECT_EQ(m_emitted[i].signal, expected[i].first);
		EXPECT_EQ(m_emitted[i].arguments, expected[i].second) << expected[i].first.toStdString();
	}
}

TEST_F(ManagerOnWorker, CallsReachTheServiceOneAtATimeInQueueOrder)
{
	// No results are set, so the two Get calls emit nothing. That is why this test waits for calls
	// at the service and not for signals.
	start();
	queue("SetSearchLog", QStringLiteral("first"));
	queue("GetHotWords");
	queue("GetSystemMessage", QStringLiteral("v"));
	queue("SetSearchLog", QStringLiteral("last"));
	ASSERT_TRUE(waitForCalls(4));
	const auto calls = m_service.calls();
	std::vector<std::string> operations;
	for (const auto& call : calls) {
		operations.push_back(call.operation);
	}
	EXPECT_EQ(operations, (std::vector<std::string> {"SetSearchLog", "GetHotWords", "GetSystemMessage", "SetSearchLog"}));
	// Checking the first and last keys tells the two SetSearchLog calls apart, which the operation
	// names alone cannot do.
	EXPECT_EQ(calls[0].keys, Encoded(QStringLiteral("first")));
	EXPECT_EQ(calls[3].keys, Encoded(QStringLiteral("last")));
}

TEST_F(ManagerOnWorker, ListRepliesDropEmptyParts)
{
	// Only parts of no length are dropped: ",a,,b ," splits into five parts, of which "a" and "b "
	// stay. Spaces are kept as they are, and so are repeated entries.
	const struct {
		QString text;
		QStringList list;
	} cases[] = {
		{QStringLiteral(",a,,b ,"), {QStringLiteral("a"), QStringLiteral("b ")}},
		{QStringLiteral(",,,"), {}},
		{QString(), {}},
		{QStringLiteral("a,a"), {QStringLiteral("a"), QStringLiteral("a")}},
		{QStringLiteral(" x , y"), {QStringLiteral(" x "), QStringLiteral(" y")}},
	};
	start();
	for (const auto& c : cases) {
		// One manager serves all cases. Without clearing, waitForSignals(1) would return at once
		// on the previous case's signal and index 0 would show the old list.
		m_emitted.clear();
		m_service.setResult("GetHotWords", Encoded(c.text));
		queue("GetHotWords");
		ASSERT_TRUE(waitForSignals(1)) << c.text.toStdString();
		EXPECT_EQ(m_emitted[0].arguments.at(0).toStringList(), c.list) << c.text.toStdString();
	}
}

TEST_F(ManagerOnWorker, FeedbackTravelsEncodedWithAPlainType)
{
	start();
	queueFeedback(QStringLiteral("1.0.0.7"), 42, QStringLiteral("播放不了"));
	ASSERT_TRUE(waitForSignals(1));
	// The signal hands back the texts as they were queued, while the request below carries them
	// coded.
	EXPECT_EQ(m_emitted[0].arguments, (QVariantList {QStringLiteral("1.0.0.7"), 42, QStringLiteral("播放不了")}));
	const auto calls = m_service.calls();
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].operation, "SetFeedback");
	EXPECT_EQ(calls[0].mac, Encoded(kMac));
	EXPECT_EQ(calls[0].version, Encoded(QStringLiteral("1.0.0.7")));
	EXPECT_EQ(calls[0].content, Encoded(QStringLiteral("播放不了")));
	EXPECT_EQ(calls[0].type, 42);
}

TEST_F(ManagerOnWorker, SystemMessageRequestCarriesMacVersionAndDescription)
{
	// An empty text codes to an empty string, which is still a result that was set. An operation
	// with no result set at all would emit nothing, and the wait below would time out.
	m_service.setResult("GetSystemMessage", Encoded(QString()));
	start();
	queue("GetSystemMessage", QStringLiteral("1.0.0.7"));
	ASSERT_TRUE(waitForSignals(1));
	// An empty result is an empty message, still emitted.
	EXPECT_EQ(m_emitted[0].arguments, (QVariantList {QString()}));
	const auto calls = m_service.calls();
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].mac, Encoded(kMac));
	EXPECT_EQ(calls[0].version, Encoded(QStringLiteral("1.0.0.7")));
	EXPECT_EQ(calls[0].extension, Encoded(kDescription));
}

// The worker never reads a screen: the facts the client handed in are what
// the description tells.
TEST_F(ManagerOnWorker, HandedScreenFactsReachTheSystemMessageRequest)
{
	m_service.setResult("GetSystemMessage", Encoded(QString()));
	// start() fills in only the functions that are absent, so the description made from these
	// screen facts is kept. Three different numbers make a swapped width and height visible.
	start("tolvexan", webservice::ServiceSetup::FromSystem({1234, 567, 16}));
	queue("GetSystemMessage", QStringLiteral("1.0.0.7"));
	ASSERT_TRUE(waitForSignals(1));
	const auto calls = m_service.calls();
	ASSERT_EQ(calls.size(), 1u);
	// The extension is dereferenced below, so its absence must end the test here.
	ASSERT_TRUE(calls[0].extension.has_value());
	std::string why;
	const QString description = webservice::FieldCodec::Create("tolvexan", "GBK", &why)->decode(*calls[0].extension);
	// Just the two ends are compared, since what lies between them depends on the machine and the
	// moment.
	EXPECT_TRUE(description.startsWith(QStringLiteral("time="))) << description.toStdString();
	EXPECT_TRUE(description.endsWith(QStringLiteral("|screen=1234*567|bit=16"))) << description.toStdString();
}

TEST_F(ManagerOnWorker, UndecodableOrMissingResultEmitsNothingAndTheNextCallRuns)
{
	m_service.setResult("GetSensitiveWords", "0123456789abcdef01234567"); // 12 bytes
	m_service.setResult("GetHotWords", "0123456789");                      // 5 bytes
	// GetHotEd2ks has no result set: the reply holds no result element.
	m_service.setResult("GetSystemMessage", Encoded(QStringLiteral("ok")));
	// Installed before the manager exists, so no message of its start or its calls is lost.
	MessageLog log;
	start();
	queue("GetSensitiveWords");
	queue("GetHotWords");
	queue("GetHotEd2ks");
	queue("GetSystemMessage", QStringLiteral("v"));
	// The one call expected to emit is queued last, so its signal also tells that the three calls
	// before it are over.
	ASSERT_TRUE(waitForSignals(1));
	// Takes in whatever else is queued, so the exact count below can catch a signal that should
	// not exist.
	QCoreApplication::processEvents();
	ASSERT_EQ(m_emitted.size(), 1u);
	EXPECT_EQ(m_emitted[0].signal, QStringLiteral("getSystemMessage"));
	EXPECT_EQ(m_emitted[0].arguments, (QVariantList {QStringLiteral("ok")}));
	EXPECT_EQ(m_service.calls().size(), 4u);

	// Each drop says why, once.
	const QStringList lines = log.lines();
	// Three drops give three lines, so the call that succeeded must have logged nothing.
	ASSERT_EQ(lines.size(), 3) << qPrintable(lines.join('\n'));
	EXPECT_TRUE(lines[0].startsWith(QStringLiteral("web service: GetSensitiveWords reply dropped: ")));
	EXPECT_GT(lines[0].size(), QStringLiteral("web service: GetSensitiveWords reply dropped: ").size())
		<< "the exception's own text follows";
	EXPECT_TRUE(lines[1].startsWith(QStringLiteral("web service: GetHotWords reply dropped: ")));
	EXPECT_EQ(lines[2], QStringLiteral("web service: GetHotEd2ks reply dropped: it holds no result"));
}

TEST_F(ManagerOnWorker, UnusableFieldKeyMakesNoCalls)
{
	// Each key needs a manager of its own, so the loop goes through a full start and stop of the
	// worker for each of them.
	for (const std::string key : {"short", "much too long"}) {
		m_service.setResult("GetHotWords", Encoded(QStringLiteral("x")));
		MessageLog log;
		start(key);
		queue("GetHotWords");
		queue("SetSearchLog", QStringLiteral("k"));
		// A marker call on the same thread: once it ran, the two above ran too.
		bool ran = false;
		// Blocks until the worker has run the lambda, which also keeps `ran` alive long enough to
		// be captured by reference. It must be called from another thread than the manager's, or
		// it would wait for itself.
		QMetaObject::invokeMethod(m_manager.get(), [&ran] { ran = true; }, Qt::BlockingQueuedConnection);
		EXPECT_TRUE(ran);
		// The blocking call does not deliver signals queued to this thread; without this, the
		// empty list below would prove nothing.
		QCoreApplication::processEvents();
		EXPECT_TRUE(m_emitted.empty()) << key;
		EXPECT_TRUE(m_service.calls().empty()) << key;
		const QStringList lines = log.lines();
		ASSERT_EQ(lines.size(), 3) << key;
		EXPECT_TRUE(lines[0].startsWith(QStringLiteral("web service calls are off: "))) << qPrintable(lines[0]);
		EXPECT_EQ(lines[1],
			QStringLiteral("web service: GetHotWords not called: the field settings cannot code texts"));
		EXPECT_EQ(lines[2],
			QStringLiteral("web service: SetSearchLog not called: the field settings cannot code texts"));
		// The manager may be destroyed from here only after its thread has ended. The same QThread
		// object is then started again with the next manager.
		m_worker.quit();
		m_worker.wait();
		m_manager.reset();
	}
}

TEST_F(ManagerOnWorker, EmptyKeyIsLoggedAndEmittedEmpty)
{
	start();
	queue("SetSearchLog", QString());
	ASSERT_TRUE(waitForSignals(1));
	EXPECT_EQ(m_emitted[0].signal, QStringLiteral("setSearchLog"));
	EXPECT_EQ(m_emitted[0].arguments, (QVariantList {QString()}));
	const auto calls = m_service.calls();
	ASSERT_EQ(calls.size(), 1u);
	// The field is present and empty, which differs from an absent one: an empty search text is
	// still sent.
	EXPECT_EQ(calls[0].keys, std::string());
	EXPECT_EQ(calls[0].mac, Encoded(kMac));
}

// A Body without the operation's reply element is a failed call, whatever
// the operation: no empty list, no empty message, no thanks for feedback.
TEST_F(ManagerOnWorker, AnEmptyBodyIsAFailureOfEveryOperation)
{
	// Every Get operation has a usable result, so the empty Body is the one reason left for the
	// silence.
	for (const char* operation : {"GetSystemMessage", "GetSensitiveWords", "GetHotEd2ks", "GetHotWords"}) {
		m_service.setResult(operation, Encoded(QStringLiteral("x")));
	}
	m_service.setEmptyBodies(true);
	start();
	queue("GetSystemMessage", QStringLiteral("1.0.0.7"));
	queue("GetSensitiveWords");
	queue("GetHotEd2ks");
	queue("GetHotWords");
	queue("SetSearchLog", QStringLiteral("key"));
	queueFeedback(QStringLiteral("1.0.0.7"), 1, QStringLiteral("text"));
	// Waits for calls because no signal is expected; the sixth call may still be at work in the
	// manager when this returns, which the marker call then covers.
	ASSERT_TRUE(waitForCalls(6));
	// Once a marker call on the worker ran, every signal is queued here.
	QMetaObject::invokeMethod(m_manager.get(), [] {}, Qt::BlockingQueuedConnection);
	QCoreApplication::processEvents();
	EXPECT_TRUE(m_emitted.empty());

	// The proxy stays usable: the next replies with their elements emit.
	m_service.setEmptyBodies(false);
	queue("GetHotWords");
	queueFeedback(QStringLiteral("1.0.0.7"), 1, QStringLiteral("text"));
	ASSERT_TRUE(waitForSignals(2));
	// Index 0 being the first signal of the second round relies on the first round having left the
	// list empty, as checked above.
	EXPECT_EQ(m_emitted[0].signal, QStringLiteral("getHotWords"));
	EXPECT_EQ(m_emitted[1].signal, QStringLiteral("setFeedback"));
}
