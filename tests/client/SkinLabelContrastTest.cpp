// The main window's own texts over the skin picture read in every skin: the
// window as it first opens in each skin, grabbed from the X server (run
// under xvfb-run; skipped elsewhere). A text's pixels are those that change
// when only its colour is made transparent; its colour (the one of them that
// stands out most) must stand out by 4.5:1 from every pixel of the picture
// right behind and around its strokes. One picture per skin is kept in
// <build>/screenshots/.

#include "MainWindowFixture.h"
#include "ScreenContrast.h"

#include "Settings.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdio>

using namespace mainwindowtest;
using namespace screencontrast;

namespace {

constexpr int kSkins = 15;
// Two CJK glyphs have far more stem pixels than this.
constexpr int kTextPixels = 20;
// The strongest pixel of a thin stroke is its colour mixed with a little of
// what lies behind it.
constexpr double kSameColour = 1.25;

// What one text shows on the screen.
struct Reading {
	QString name;
	QColor colour;  // the text's pixel that stands out most from the picture
	QColor nearest; // the pixel behind it that stands nearest to that colour
	double ratio = 1.0;
	int textPixels = 0;

	bool readable() const { return textPixels >= kTextPixels && ratio >= kReadable; }
};

QImage screenUnder(const QWidget& widget)
{
	const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
	return QGuiApplication::primaryScreen()
		->grabWindow(0, origin.x(), origin.y(), widget.width(), widget.height())
		.toImage()
		.convertToFormat(QImage::Format_RGB32);
}

// The widget's pixels on the screen once it has repainted; a text that does
// not show leaves them as they were, so the wait is bounded.
QImage screenAfterRepaint(QWidget& widget, const QImage& before)
{
	widget.repaint();
	QElapsedTimer timer;
	timer.start();
	QImage now = screenUnder(widget);
	while (now == before && timer.elapsed() < 5000) {
		QTest::qWait(20);
		now = screenUnder(widget);
	}
	return now;
}

// The pixels that differ between the screen with a text and without it are
// the text's; its colour is the one of them that stands out most from what
// was behind it. The picture's pixels under and around them are compared
// with that colour.
Reading compare(const QImage& shown, const QImage& bare)
{
	Reading reading;
	double strongest = 0;
	QImage behind(shown.size(), QImage::Format_Mono);
	behind.fill(0);
	for (int y = 0; y < shown.height(); ++y) {
		for (int x = 0; x < shown.width(); ++x) {
			if (shown.pixel(x, y) == bare.pixel(x, y)) {
				continue;
			}
			++reading.textPixels;
			const QColor text = QColor::fromRgb(shown.pixel(x, y));
			const double apart = contrastRatio(text, QColor::fromRgb(bare.pixel(x, y)));
			if (apart > strongest) {
				strongest = apart;
				reading.colour = text;
			}
			const QRect around = QRect(x - 1, y - 1, 3, 3).intersected(shown.rect());
			for (int ay = around.top(); ay <= around.bottom(); ++ay) {
				for (int ax = around.left(); ax <= around.right(); ++ax) {
					behind.setPixel(ax, ay, 1);
				}
			}
		}
	}
	if (reading.textPixels == 0) {
		return reading;
	}
	reading.ratio = 1e9;
	for (int y = 0; y < bare.height(); ++y) {
		for (int x = 0; x < bare.width(); ++x) {
			const QColor pixel = QColor::fromRgb(bare.pixel(x, y));
			if (behind.pixelIndex(x, y) != 0 && contrastRatio(reading.colour, pixel) < reading.ratio) {
				reading.ratio = contrastRatio(reading.colour, pixel);
				reading.nearest = pixel;
			}
		}
	}
	return reading;
}

// The widget's text against what lies behind it: the screen with the text,
// and again with only the text's colour made transparent.
Reading readText(QWidget& widget, const QString& name)
{
	widget.repaint();
	const QImage shown = screenUnder(widget);
	const QString sheet = widget.styleSheet();
	const QRect geometry = widget.geometry();
	widget.setStyleSheet(QStringLiteral("color: transparent;"));
	const QImage bare = screenAfterRepaint(widget, shown);
	widget.setStyleSheet(sheet);
	widget.repaint();
	EXPECT_EQ(widget.geometry(), geometry) << qPrintable(name) << ": the measure moved the widget";
	Reading reading = compare(shown, bare);
	reading.name = name;
	return reading;
}

std::string describe(const Reading& reading)
{
	return reading.name.toStdString() + ": text " + reading.colour.name().toStdString() + " over "
		+ reading.nearest.name().toStdString() + " at " + std::to_string(reading.ratio) + ":1, "
		+ std::to_string(reading.textPixels) + " text pixels";
}

QString screenshotFolder()
{
	const QString folder = QStringLiteral(QUILL_BINARY_DIR "/screenshots");
	QDir().mkpath(folder);
	return folder;
}

// The Part's label colour of each skin: black on the two light pictures.
QColor labelColour(int skin)
{
	return skin == 4 || skin == 13 ? QColor(Qt::black) : QColor(Qt::white);
}

class X11SkinLabels : public MainWindowFixture {
protected:
	void SetUp() override
	{
		if (QGuiApplication::platformName() != QLatin1String("xcb")) {
			GTEST_SKIP() << "needs an X server (runs under xvfb-run)";
		}
		savedSkin = SkinName;
	}

	void TearDown() override
	{
		window.reset();
		SkinName = savedSkin;
		qApp->setStyleSheet(QString());
	}

	// The window as it first opens in the skin, once the status bar has
	// polled the Kad engine.
	void openInSkin(int skin)
	{
		window.reset();
		writeSettings(QStringLiteral("[Option]\nFirstRun=0\nSkinName=:/Skin/%1\n").arg(skin));
		build();
		window->move(0, 0);
		window->show();
		ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
		auto* status = child<QLabel>(QStringLiteral("serverStatusLabel"));
		ASSERT_NE(status, nullptr);
		ASSERT_TRUE(waitUntil([&] { return !status->text().isEmpty(); }));
		QCoreApplication::processEvents();
	}

	// Every text the window draws straight over its picture: its labels
	// and the type row's radio buttons, outside the result tabs' pages.
	std::vector<QWidget*> textsOverPicture() const
	{
		QWidget* tabs = child<QWidget>(QStringLiteral("resultTabWidget"));
		std::vector<QWidget*> texts;
		const auto add = [&](QWidget* widget, const QString& text) {
			if (widget->isVisible() && !text.isEmpty() && !(tabs && tabs->isAncestorOf(widget))) {
				texts.push_back(widget);
			}
		};
		for (QLabel* label : window->findChildren<QLabel*>()) {
			add(label, label->text());
		}
		for (QRadioButton* button : window->findChildren<QRadioButton*>()) {
			add(button, button->text());
		}
		return texts;
	}

	QString savedSkin;
};

QString nameOf(const QWidget& widget)
{
	if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
		return label->objectName().isEmpty() ? label->text() : label->objectName();
	}
	return static_cast<const QAbstractButton&>(widget).text();
}

TEST_F(X11SkinLabels, EveryTextOverThePictureReadsInEverySkin)
{
	for (int skin = 0; skin < kSkins; ++skin) {
		SCOPED_TRACE("skin :/Skin/" + std::to_string(skin));
		openInSkin(skin);
		if (HasFatalFailure()) {
			return;
		}
		QGuiApplication::primaryScreen()
			->grabWindow(0, 0, 0, window->frameGeometry().width(), window->frameGeometry().height())
			.save(screenshotFolder() + QStringLiteral("/main-window-labels-skin-%1.png").arg(skin));
		const std::vector<QWidget*> texts = textsOverPicture();
		// The title, the filter row's label, the five types and the status
		// bar's two texts.
		EXPECT_GE(texts.size(), 9u);
		QString figures;
		double worst = 1e9;
		for (QWidget* widget : texts) {
			const Reading reading = readText(*widget, nameOf(*widget));
			EXPECT_TRUE(reading.readable()) << describe(reading);
			EXPECT_LT(contrastRatio(reading.colour, labelColour(skin)), kSameColour)
				<< describe(reading) << ": not the skin's label colour";
			figures += QStringLiteral(" %1 %2").arg(reading.name).arg(reading.ratio, 0, 'f', 2);
			worst = std::min(worst, reading.ratio);
		}
		std::printf("skin %d (皮肤%d): worst %.2f;%s\n", skin, skin + 1, worst, qPrintable(figures));
	}
}

// The measure itself: a text in the colour of what lies behind it, or near
// it, does not read; the same text over a dark ground does.
TEST_F(X11SkinLabels, TheMeasureTellsATextThatDoesNotRead)
{
	const struct {
		const char* text;
		const char* ground;
		bool readable;
	} cases[] = {
		{"#FFFFFF", "#FFFFFF", false},
		{"#FFFFFF", "#E8E8E8", false},
		{"#FFFFFF", "#9A9A9A", false},
		{"#FFFFFF", "#2B2B2B", true},
		{"#000000", "#FFFFFF", true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string(c.text) + " on " + c.ground);
		QWidget ground;
		ground.setStyleSheet(
			QStringLiteral("QWidget { background: %1; } QLabel { color: %2; background: transparent; }")
				.arg(c.ground, c.text));
		ground.setAttribute(Qt::WA_StyledBackground);
		auto* layout = new QVBoxLayout(&ground);
		auto* label = new QLabel(QStringLiteral("名称过滤："), &ground);
		layout->addWidget(label);
		ground.resize(200, 60);
		ground.move(100, 100);
		ground.show();
		ASSERT_TRUE(QTest::qWaitForWindowExposed(&ground));
		QCoreApplication::processEvents();
		const Reading reading = readText(*label, label->text());
		EXPECT_EQ(reading.readable(), c.readable) << describe(reading);
	}
}

} // namespace
