// The status bar: the connection poll against a scripted Kad facade, the
// picture that follows the "Online" property, the sticky kadConnected flag,
// and the hot-word ticker driven tick by tick.

#include "client/KadFacade.h"
#include "client/StatusBar.h"

#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QVariant>

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

// Answers Connect() from a script; counts the polls.
class ScriptedKad : public KadFacade {
public:
	void Init(SearchResultCallback) override {}
	void SetSearchEndedCallback(SearchEndedCallback) override {}
	int Search(const char*, void*) override { return -1; }
	void Stop(int) override {}
	bool Connect() override
	{
		++polls;
		const bool answer = answers.empty() ? false : answers.front();
		if (!answers.empty()) {
			answers.pop_front();
		}
		return answer;
	}
	void Close() override {}

	std::deque<bool> answers;
	int polls = 0;
};

class StatusBarTest : public ::testing::Test {
protected:
	StatusBarTest()
	{
		kadConnected = false;
		setKadFacade(&kad);
	}
	~StatusBarTest() override { setKadFacade(nullptr); }

	QLabel* label(StatusBar& bar, const char* name)
	{
		auto* found = bar.findChild<QLabel*>(QLatin1String(name));
		EXPECT_NE(found, nullptr) << name;
		return found;
	}

	ScriptedKad kad;
};

TEST_F(StatusBarTest, ConnectionTextIsEmptyUntilTheFirstPoll)
{
	StatusBar bar;
	EXPECT_EQ(bar.objectName(), QStringLiteral("statusBar"));
	EXPECT_TRUE(label(bar, "serverStatusLabel")->text().isEmpty());
	EXPECT_EQ(label(bar, "serverImageLabel")->property("Online"), QVariant(false));
	EXPECT_EQ(kad.polls, 0);
	EXPECT_FALSE(kadConnected);
}

TEST_F(StatusBarTest, PollFollowsConnectBothWaysAndConnectedFlagSticks)
{
	struct Step {
		bool connected;
		const char* text;
		bool flagAfter;
	};
	const std::vector<Step> steps = {
		{false, "连接状态：正在连接", false},
		{false, "连接状态：正在连接", false},
		{true, "连接状态：已连接", true},
		{false, "连接状态：正在连接", true}, // contact lost: searches stay allowed
		{true, "连接状态：已连接", true},
		{false, "连接状态：正在连接", true},
	};
	StatusBar bar;
	for (const Step& step : steps) {
		kad.answers.push_back(step.connected);
	}
	int poll = 0;
	for (const Step& step : steps) {
		SCOPED_TRACE(poll++);
		bar.on_getStatus_timeout();
		EXPECT_EQ(label(bar, "serverStatusLabel")->text(), QString::fromUtf8(step.text));
		EXPECT_EQ(label(bar, "serverImageLabel")->property("Online"), QVariant(step.connected));
		EXPECT_EQ(kadConnected, step.flagAfter);
	}
	EXPECT_EQ(kad.polls, static_cast<int>(steps.size()));
}

// The style sheet picks the picture by the property; the poll must make the
// style look again, or the picture stays at the first state.
TEST_F(StatusBarTest, PictureFollowsTheOnlineProperty)
{
	StatusBar bar;
	bar.setStyleSheet(QStringLiteral(
		"#serverImageLabel { min-width: 16px; max-width: 16px; min-height: 16px; max-height: 16px; }"
		"#serverImageLabel[Online=\"true\"] { background-color: rgb(0, 200, 0); }"
		"#serverImageLabel[Online=\"false\"] { background-color: rgb(200, 0, 0); }"));
	bar.resize(300, 30);
	QLabel* picture = label(bar, "serverImageLabel");
	const auto centreColour = [picture] {
		const QImage image = picture->grab().toImage();
		return QColor(image.pixel(image.width() / 2, image.height() / 2));
	};
	EXPECT_EQ(centreColour(), QColor(200, 0, 0));

	for (bool connected : {true, false, true}) {
		SCOPED_TRACE(connected);
		kad.answers.push_back(connected);
		bar.on_getStatus_timeout();
		EXPECT_EQ(centreColour(), connected ? QColor(0, 200, 0) : QColor(200, 0, 0));
	}
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
	explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
	bool eventFilter(QObject*, QEvent* event) override
	{
		paints += event->type() == QEvent::Paint ? 1 : 0;
		return false;
	}
	int paints = 0;
};

// The poll runs every second for as long as the program runs: a state that
// did not change must cost no style pass and no repaint.
TEST_F(StatusBarTest, UnchangedStateRepaintsNothing)
{
	StatusBar bar;
	bar.setStyleSheet(QStringLiteral("#serverImageLabel { min-width: 16px; min-height: 16px; }"
		"#serverImageLabel[Online=\"true\"] { background-color: rgb(0, 200, 0); }"));
	bar.resize(300, 30);
	bar.show();
	QLabel* picture = label(bar, "serverImageLabel");
	// The first poll brings the text, which moves the picture.
	kad.answers.push_back(false);
	bar.on_getStatus_timeout();
	QCoreApplication::processEvents();
	PaintCounter counter(picture);

	const struct {
		bool connected;
		bool repaints;
	} polls[] = {{false, false}, {false, false}, {true, true}, {true, false}, {true, false}, {false, true}};
	for (const auto& poll : polls) {
		SCOPED_TRACE(poll.connected);
		const int before = counter.paints;
		kad.answers.push_back(poll.connected);
		bar.on_getStatus_timeout();
		QCoreApplication::processEvents();
		EXPECT_EQ(counter.paints > before, poll.repaints);
	}
}

TEST_F(StatusBarTest, NoticeLineStaysWhileNoHotWordsArrived)
{
	StatusBar bar;
	QLabel* notice = label(bar, "copyrightLabel");
	const QString before = notice->text();
	EXPECT_TRUE(before.contains(QStringLiteral("Quillmoor")));
	for (int tick = 0; tick < 3; ++tick) {
		bar.on_getWord_timeout();
		EXPECT_EQ(notice->text(), before);
	}
}

// Each word for one tick, the last one for two: the wrapping tick shows
// nothing new.
TEST_F(StatusBarTest, TickerCyclesThroughHotWordsHoldingTheLast)
{
	StatusBar bar;
	bar.setHotWords({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
	const QStringList expected = {"A", "B", "C", "C", "A", "B", "C", "C", "A"};
	QLabel* ticker = label(bar, "copyrightLabel");
	for (int tick = 0; tick < expected.size(); ++tick) {
		SCOPED_TRACE(tick);
		bar.on_getWord_timeout();
		EXPECT_EQ(ticker->text(), QStringLiteral("热门搜索：") + expected.at(tick));
	}
}

// The main window hands over its whole list at every reply: later words
// come after the current ones, and none is listed twice.
TEST_F(StatusBarTest, AppendedWordsComeAfterTheCurrentOnes)
{
	StatusBar bar;
	QLabel* ticker = label(bar, "copyrightLabel");
	bar.setHotWords({QStringLiteral("A"), QStringLiteral("B")});
	bar.on_getWord_timeout();
	EXPECT_EQ(ticker->text(), QStringLiteral("热门搜索：A"));
	bar.setHotWords({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
	const QStringList expected = {"B", "C", "C", "A"};
	for (int tick = 0; tick < expected.size(); ++tick) {
		SCOPED_TRACE(tick);
		bar.on_getWord_timeout();
		EXPECT_EQ(ticker->text(), QStringLiteral("热门搜索：") + expected.at(tick));
	}
}

// Hot words come from the web service.
TEST_F(StatusBarTest, HotWordsAreShownAsPlainText)
{
	StatusBar bar;
	bar.setHotWords({QStringLiteral("<b>x</b> <a href=\"file:///etc\">y</a> %1")});
	bar.on_getWord_timeout();
	QLabel* ticker = label(bar, "copyrightLabel");
	EXPECT_EQ(ticker->textFormat(), Qt::PlainText);
	EXPECT_EQ(ticker->text(), QStringLiteral("热门搜索：<b>x</b> <a href=\"file:///etc\">y</a> %1"));
}

// Every window has a status bar; the hidden ones of the secondary windows
// have no words and must not rewind the main window's ticker.
TEST_F(StatusBarTest, BarsWithoutWordsDoNotDisturbAnotherBarsTicker)
{
	StatusBar mainBar;
	StatusBar hiddenBar;
	mainBar.setHotWords({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
	QLabel* ticker = label(mainBar, "copyrightLabel");
	const QStringList expected = {"A", "B", "C", "C", "A"};
	for (int tick = 0; tick < expected.size(); ++tick) {
		SCOPED_TRACE(tick);
		hiddenBar.on_getWord_timeout();
		mainBar.on_getWord_timeout();
		EXPECT_EQ(ticker->text(), QStringLiteral("热门搜索：") + expected.at(tick));
	}
}

} // namespace
