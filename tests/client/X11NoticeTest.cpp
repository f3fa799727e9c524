// The result list's own notices and the export dialog read in every skin:
// grabbed from the X server (run under xvfb-run; skipped elsewhere), their
// text stands out from what lies behind it by at least 4.5:1, whatever the
// skin's colour for all labels. One picture per skin is kept in
// <build>/screenshots/.

#include "MainWindowFixture.h"
#include "ScreenContrast.h"

#include "ClientFunctions.h"
#include "KadResult.h"
#include "ResultTabWidget.h"
#include "ResultTree.h"
#include "Settings.h"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>
#include <QtTest/QTest>

using namespace mainwindowtest;
using namespace screencontrast;

namespace {

constexpr int kSkins = 15;
// A line of text has far more stems than this; a text drawn in the
// background's colour has none.
constexpr int kTextPixels = 20;

void useSkin(int skin)
{
	SkinName = QStringLiteral(":/Skin/%1").arg(skin);
	loadStyleSheet(SkinName + QStringLiteral(".qss"));
	for (QWidget* window : QApplication::topLevelWidgets()) {
		window->update();
	}
	// The new colours reach the server after a round of events; until then
	// it still shows the skin before.
	QTest::qWait(100);
}

void expectReadable(const QLabel& label)
{
	SCOPED_TRACE(label.objectName().toStdString() + " \"" + label.text().toStdString() + "\"");
	ASSERT_TRUE(label.isVisible());
	TextOnScreen text;
	// The server may not have the new colours yet.
	const bool readable = waitUntil([&] {
		text = measure(labelTextOnScreen(label));
		return text.ratio >= kReadable && text.readablePixels >= kTextPixels;
	});
	EXPECT_TRUE(readable) << describe(text);
}

QString screenshotFolder()
{
	const QString folder = QStringLiteral(QUILL_BINARY_DIR "/screenshots");
	QDir().mkpath(folder);
	return folder;
}

void keepScreen(const QString& file)
{
	QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotFolder() + "/" + file);
}

class X11Notices : public MainWindowFixture {
protected:
	void SetUp() override
	{
		if (QGuiApplication::platformName() != QLatin1String("xcb")) {
			GTEST_SKIP() << "needs an X server (runs under xvfb-run)";
		}
		savedSkin = SkinName;
		writeSettings("[Option]\nFirstRun=0\n");
		build();
		window->move(0, 0);
		window->show();
		ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
		tabs = child<ResultTabWidget>(QStringLiteral("resultTabWidget"));
		ASSERT_NE(tabs, nullptr);
	}

	void TearDown() override
	{
		SkinName = savedSkin;
		qApp->setStyleSheet(QString());
	}

	ResultTreeWidget* search(const QString& keyword)
	{
		tabs->addSearch(keyword);
		return qobject_cast<ResultTreeWidget*>(tabs->widget(tabs->count() - 1));
	}

	QString savedSkin;
	ResultTabWidget* tabs = nullptr;
};

TEST_F(X11Notices, EndedAndRefusedSearchesSayItReadablyInEverySkin)
{
	ResultTreeWidget* ended = search(QStringLiteral("quietude ended"));
	ASSERT_NE(ended, nullptr);
	tabs->dispatchSearchEnded(uint32_t(ended->searchId()));
	ASSERT_NE(ended->endedNotice(), nullptr);
	facade.nextSearchId = -1;
	ResultTreeWidget* refused = search(QStringLiteral("quietude refused"));
	ASSERT_NE(refused, nullptr);
	ASSERT_NE(refused->refusedNotice(), nullptr);

	for (int skin = 0; skin < kSkins; ++skin) {
		SCOPED_TRACE("skin " + std::to_string(skin));
		useSkin(skin);
		for (ResultTreeWidget* tree : {ended, refused}) {
			tabs->setCurrentWidget(tree);
			QCoreApplication::processEvents();
			expectReadable(tree == ended ? *ended->endedNotice() : *refused->refusedNotice());
			if (skin == 0 || skin == 12) {
				keepScreen(QStringLiteral("notice-%1-skin-%2.png").arg(tree == ended ? "ended" : "refused").arg(skin));
			}
		}
	}
}

// The line telling of entries the engine's budgets left out stands below a
// full list on a ground of its own.
TEST_F(X11Notices, EntriesLeftOutAreToldReadablyInEverySkin)
{
	ResultTreeWidget* tree = search(QStringLiteral("quietude flooded"));
	ASSERT_NE(tree, nullptr);
	for (int i = 0; i < 60; ++i) {
		KadResult result;
		result.name = QStringLiteral("Honest keyword film %1.avi").arg(i);
		result.size = 700000000;
		result.category = QStringLiteral("视频");
		result.link = QStringLiteral("ed2k://|file|%1|700000000|0123456789ABCDEF0123456789ABCDEF|/").arg(result.name);
		tabs->dispatchResult(uint32_t(tree->searchId()), result);
	}
	tabs->dispatchSearchLeftOut(uint32_t(tree->searchId()), 3712);
	ASSERT_NE(tree->leftOutNotice(), nullptr);
	tabs->setCurrentWidget(tree);
	for (int skin = 0; skin < kSkins; ++skin) {
		SCOPED_TRACE("skin " + std::to_string(skin));
		useSkin(skin);
		QCoreApplication::processEvents();
		expectReadable(*tree->leftOutNotice());
		if (skin == 0 || skin == 12) {
			keepScreen(QStringLiteral("notice-left-out-skin-%1.png").arg(skin));
		}
	}
}

// The standard save dialog of the export stands on the desktop style's
// colours; the skins' white labels must not reach it.
TEST_F(X11Notices, TheExportDialogsLabelsReadInEverySkin)
{
	ResultTreeWidget* tree = search(QStringLiteral("quietude export"));
	ASSERT_NE(tree, nullptr);
	bool checked = false;
	QTimer poll;
	poll.setInterval(50);
	QObject::connect(&poll, &QTimer::timeout, [&] {
		auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
		if (!dialog || !QTest::qWaitForWindowExposed(dialog)) {
			return;
		}
		poll.stop();
		QList<QLabel*> labels;
		for (QLabel* label : dialog->findChildren<QLabel*>()) {
			if (label->isVisible() && !label->text().isEmpty()) {
				labels.append(label);
			}
		}
		// Look in, file name, file type.
		EXPECT_GE(labels.size(), 3);
		for (int skin = 0; skin < kSkins; ++skin) {
			SCOPED_TRACE("skin " + std::to_string(skin));
			useSkin(skin);
			for (QLabel* label : labels) {
				expectReadable(*label);
			}
			if (skin == 0 || skin == 12) {
				keepScreen(QStringLiteral("export-dialog-skin-%1.png").arg(skin));
			}
		}
		checked = true;
		dialog->reject();
	});
	poll.start();
	tree->saveSelectedEd2kItem();
	EXPECT_TRUE(checked);
}

} // namespace
