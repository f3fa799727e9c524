// The client's resource bundle: every file the client names is in it, the
// pictures have the sizes their widgets expect and their states differ, every
// style sheet parses and points only into the bundle, and each skin colours
// what it should while the black labels stay black.

#include "shared/resources/ClientResources.h"

#include "WarningRecorder.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Skins are numbered 0 to 14, and each number names a picture and a style sheet under :/Skin.
// Raising this count makes the loops expect the new pair of files, but skinColours() keeps its own
// row per skin, so a new skin needs a row there too or the colour tests pass over it.
constexpr int kSkinCount = 15;

// Base names without folder or extension; imagePath() adds both. The list is compared with the
// directory listing of :/Image, so a picture added to or removed from the bundle must change here
// as well, and a name entered twice makes that comparison fail.
const QStringList kImageNames = {
	"arrow_down", "arrow_up", "attention",
	"checkbox_checked", "checkbox_checked_hover", "checkbox_checked_pressed",
	"checkbox_unchecked", "checkbox_unchecked_hover", "checkbox_unchecked_pressed",
	"close", "close_h", "close_p", "cloud", "cloud_offline", "expand", "findlist", "findlist_h", "fold",
	"loading_1", "loading_2", "loading_3", "loading_4", "loading_5", "loading_6", "loading_7", "loading_8",
	"maximize", "maximize_h", "maximize_p", "menu", "menu_about", "menu_favorite", "menu_feedback",
	"menu_h", "menu_help", "menu_p", "menu_play", "menu_setting", "menu_update",
	"minimize", "minimize_h", "minimize_p", "miniportal", "miniportal_h", "miniportal_p",
	"play", "play_h", "play_p", "playlist", "playlist_h", "playlisthide", "playlisthide_h",
	"radiobutton_checked", "radiobutton_checked_hover", "radiobutton_checked_pressed",
	"radiobutton_unchecked", "radiobutton_unchecked_hover", "radiobutton_unchecked_pressed",
	"restore", "restore_h", "restore_p", "skin", "skin_h", "skin_p",
};

QString imagePath(const QString& name)
{
	return ":/Image/" + name + ".png";
}

// A missing or unreadable picture gives a null image of size 0x0, not an error, so callers notice
// it through its size or its pixels. The common ARGB32 format keeps the alpha channel for the
// pixel comparisons.
QImage loadImage(const QString& name)
{
	return QImage(imagePath(name)).convertToFormat(QImage::Format_ARGB32);
}

// Returns an empty string when the file cannot be opened, the same as for an empty file. The URL
// test therefore asserts that each sheet is not empty before it searches it.
QString readText(const QString& path)
{
	QFile file(path);
	if (!file.open(QIODevice::ReadOnly)) {
		return QString();
	}
	return QString::fromUtf8(file.readAll());
}

// The common sheet and the sheets of the 15 skins, 16 paths in all, each to be checked on its own
// and not joined as skinStyleSheet() does.
QStringList styleSheetPaths()
{
	QStringList paths{":/Skin/common.qss"};
	for (int skin = 0; skin < kSkinCount; ++skin) {
		paths << QString(":/Skin/%1.qss").arg(skin);
	}
	return paths;
}

// What the program applies for a skin: the common sheet, then the skin's.
QString skinStyleSheet(int skin)
{
	// The order matters: between rules of equal specificity the later one wins, so a skin can
	// override the common sheet but not the other way round.
	return readText(":/Skin/common.qss") + readText(QString(":/Skin/%1.qss").arg(skin));
}

// Pixels whose colour differs by more than a just-visible step.
int visiblyDifferentPixels(const QImage& a, const QImage& b)
{
	// Pictures of different size cannot be compared pixel by pixel, so they count as different in
	// the whole area of the first one.
	if (a.size() != b.size()) {
		return a.width() * a.height();
	}
	int count = 0;
	for (int y = 0; y < a.height(); ++y) {
		for (int x = 0; x < a.width(); ++x) {
			const QRgb p = a.pixel(x, y);
			const QRgb q = b.pixel(x, y);
			// The largest difference in one channel decides, not the sum. From (100,100,100) to
			// (124,110,100) the step is 24 and the pixel is not counted; with a red of 125 it is
			// 25 and counts. Alpha takes part, so a shape that differs only in transparency is
			// noticed too.
			const int step = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
			                           std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
			count += step > 24;
		}
	}
	return count;
}

// Each channel must lie within the tolerance on its own, the limit included; alpha is ignored.
// With a tolerance of 14, an expected red of 31 accepts 17 to 45.
bool near(const QColor& actual, const QColor& expected, int tolerance)
{
	return std::abs(actual.red() - expected.red()) <= tolerance
	    && std::abs(actual.green() - expected.green()) <= tolerance
	    && std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// The colour halfway down a two-colour gradient, with fractions cut off. For #27a0b2 and #178b9c,
// that is (39,160,178) and (23,139,156), it gives (31,149,167).
QColor midway(const QColor& a, const QColor& b)
{
	return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

// Gives the colour as "#rrggbb" without alpha, so that a failed comparison prints readable colours
// and expected values can be written as plain strings.
std::string describe(const QColor& colour)
{
	return colour.name().toStdString();
}

// The parent owns the new widget, so nobody deletes the returned pointer. The name is what the
// #name selectors of the style sheets match; a misspelt one leaves the widget without its rules
// and raises no error.
template <typename W>
W* named(QWidget* parent, const QString& objectName)
{
	W* widget = new W(parent);
	widget->setObjectName(objectName);
	return widget;
}

// The widgets the style sheets select, by the object names and properties
// the client gives them, arranged as the windows arrange them: the main
// window's content frame has no name (the skin picture shows through), a
// secondary window's content frame is "content".
struct ClientWidgets {
	// These three own everything else. The windows have no common parent, so each is held
	// separately, and destroying the struct deletes all their children.
	std::unique_ptr<QWidget> mainWindow;
	std::unique_ptr<QWidget> settingWindow;
	std::unique_ptr<QMenu> titleMenu;

	// Borrowed pointers to the widgets the tests look at, set by buildClientWidgets() and valid
	// only while the windows above live.
	QToolButton* maxButton = nullptr;
	QLabel* serverImageLabel = nullptr;
	QLabel* copyrightLabel = nullptr;
	QLabel* filterLabel = nullptr;
	QRadioButton* typeButton = nullptr;
	QPushButton* searchPushButton = nullptr;
	QLabel* blackLabel = nullptr;
	QLabel* messageLabel = nullptr;
	QLabel* whiteLabel = nullptr;
	QRadioButton* contentRadioButton = nullptr;
	QPushButton* okButton = nullptr;
};

// Builds new, unshown windows on each call, so that a test can start each skin with widgets that
// carry no state from the one before. No style sheet is set here; the caller applies one and then
// calls polishAndPaint().
std::unique_ptr<ClientWidgets> buildClientWidgets()
{
	auto widgets = std::make_unique<ClientWidgets>();

	widgets->mainWindow = std::make_unique<QWidget>();
	QWidget* window = widgets->mainWindow.get();
	window->setObjectName("mainWindow");
	auto* windowLayout = new QVBoxLayout(window);

	auto* titleBar = named<QFrame>(window, "titleBar");
	auto* titleLayout = new QHBoxLayout(titleBar);
	titleLayout->addWidget(new QLabel("Quillmoor 1.0.0.7", titleBar));
	titleLayout->addStretch();
	for (const char* name : {"cloudPlayButton", "skinButton", "miniPortalButton", "menuButton", "minButton",
	                         "maxButton", "closeButton"}) {
		titleLayout->addWidget(named<QToolButton>(titleBar, name));
	}
	// The loop does not keep its buttons, so this one is looked up again by name. The name must
	// stay in the list above, or the next line dereferences null.
	widgets->maxButton = titleBar->findChild<QToolButton*>("maxButton");
	// Set before the first polish, so that rules that select on the property find a definite value
	// from the start.
	widgets->maxButton->setProperty("MaxState", false);
	windowLayout->addWidget(titleBar);

	auto* content = new QFrame(window);
	auto* contentLayout = new QVBoxLayout(content);
	auto* searchRow = new QHBoxLayout;
	auto* searchComboBox = named<QComboBox>(content, "searchComboBox");
	searchComboBox->setEditable(true);
	searchComboBox->addItems({"keyword one", "keyword two"});
	searchRow->addWidget(searchComboBox);
	widgets->searchPushButton = named<QPushButton>(content, "searchPushButton");
	widgets->searchPushButton->setText("搜索");
	searchRow->addWidget(widgets->searchPushButton);
	contentLayout->addLayout(searchRow);

	auto* typeRow = new QHBoxLayout;
	widgets->typeButton = new QRadioButton("全部", content);
	widgets->typeButton->setChecked(true);
	typeRow->addWidget(widgets->typeButton);
	typeRow->addWidget(new QRadioButton("影视", content));
	typeRow->addStretch();
	widgets->filterLabel = new QLabel("名称过滤：", content);
	typeRow->addWidget(widgets->filterLabel);
	typeRow->addWidget(named<QLineEdit>(content, "filterLineEdit"));
	contentLayout->addLayout(typeRow);

	auto* resultTabWidget = named<QTabWidget>(content, "resultTabWidget");
	// Created without a parent; addTab() below hands it to the tab widget, which then owns it.
	auto* results = new QTreeWidget;
	results->setHeaderLabels({"编号", "名称", "大小", "格式", "热度", "操作"});
	results->setSortingEnabled(true);
	results->setAlternatingRowColors(true);
	for (int row = 1; row <= 40; ++row) {
		new QTreeWidgetItem(results, {QString::number(row), "file.avi", "1.00 MB", "视频", "3", ""});
	}
	resultTabWidget->addTab(results, "keyword [40]");
	resultTabWidget->setTabsClosable(true);
	// A child of the tab widget itself, in no layout and on no page.
	auto* playListToolButton = named<QToolButton>(resultTabWidget, "playListToolButton");
	playListToolButton->setCheckable(true);
	contentLayout->addWidget(resultTabWidget);

	auto* playListWidget = named<QFrame>(content, "playListWidget");
	auto* playListLayout = new QVBoxLayout(playListWidget);
	playListLayout->addWidget(named<QLineEdit>(playListWidget, "searchListLineEdit"));
	auto* playListTree = named<QTreeWidget>(playListWidget, "playListTreeWidget");
	auto* group = new QTreeWidgetItem(playListTree, {"推荐视频"});
	new QTreeWidgetItem(group, {"film.mkv"});
	new QTreeWidgetItem(playListTree, {"收藏视频"});
	playListTree->expandAll();
	playListLayout->addWidget(playListTree);
	contentLayout->addWidget(playListWidget);
	windowLayout->addWidget(content);

	auto* statusBar = named<QFrame>(window, "statusBar");
	auto* statusLayout = new QHBoxLayout(statusBar);
	widgets->copyrightLabel = named<QLabel>(statusBar, "copyrightLabel");
	widgets->copyrightLabel->setText("notice");
	statusLayout->addWidget(widgets->copyrightLabel);
	statusLayout->addStretch();
	widgets->serverImageLabel = named<QLabel>(statusBar, "serverImageLabel");
	// Starts offline for the same reason as MaxState: a property selector needs a value to match
	// when the label is first polished.
	widgets->serverImageLabel->setProperty("Online", false);
	statusLayout->addWidget(widgets->serverImageLabel);
	statusLayout->addWidget(named<QLabel>(statusBar, "serverStatusLabel"));
	windowLayout->addWidget(statusBar);

	widgets->settingWindow = std::make_unique<QWidget>();
	QWidget* setting = widgets->settingWindow.get();
	setting->setObjectName("settingWindow");
	auto* settingLayout = new QVBoxLayout(setting);
	auto* page = named<QFrame>(setting, "content");
	auto* pageLayout = new QVBoxLayout(page);
	auto* channels = new QGroupBox("播放通道", page);
	auto* channelLayout = new QVBoxLayout(channels);
	// Lies inside the named content frame, unlike typeButton, which sits on the unnamed one. The
	// label colour test relies on this difference to expect black here in every skin.
	widgets->contentRadioButton = new QRadioButton("免费通道", channels);
	channelLayout->addWidget(widgets->contentRadioButton);
	pageLayout->addWidget(channels);
	pageLayout->addWidget(named<QCheckBox>(page, "autoStartCheckBox"));
	widgets->blackLabel = named<QLabel>(page, "blackLabel");
	widgets->blackLabel->setText("双击操作：");
	pageLayout->addWidget(widgets->blackLabel);
	widgets->messageLabel = named<QLabel>(page, "messageLabel");
	widgets->messageLabel->setText("message");
	pageLayout->addWidget(widgets->messageLabel);
	widgets->whiteLabel = named<QLabel>(page, "whiteLabel");
	widgets->whiteLabel->setText("Quillmoor");
	pageLayout->addWidget(widgets->whiteLabel);
	pageLayout->addWidget(named<QPlainTextEdit>(page, "feedbackContentPlainTextEdit"));
	for (const char* name : {"blueButton", "useSkinButton", "trayButton", "cancelButton"}) {
		pageLayout->addWidget(named<QPushButton>(page, name));
	}
	widgets->okButton = named<QPushButton>(page, "okButton");
	widgets->okButton->setText("确定");
	// The button colour test reads the pixel at (8, 12) of this button, so the size must keep that
	// point on the face, left of the text and at half height.
	widgets->okButton->setFixedSize(60, 25);
	pageLayout->addWidget(widgets->okButton);
	settingLayout->addWidget(page);

	widgets->titleMenu = std::make_unique<QMenu>();
	widgets->titleMenu->setObjectName("titleMenu");
	widgets->titleMenu->addAction(QIcon(imagePath("menu_setting")), "设置");
	widgets->titleMenu->addSeparator();
	widgets->titleMenu->addAction(QIcon(imagePath("menu_about")), "关于");
	return widgets;
}

// Polishes every widget and paints each window once, which is when the
// style sheet is parsed and its pictures are loaded.
void polishAndPaint(ClientWidgets& widgets)
{
	// The cast gives all three pointers the same type, which the braced list needs to be deduced.
	for (QWidget* root : {widgets.mainWindow.get(), widgets.settingWindow.get(),
	                      static_cast<QWidget*>(widgets.titleMenu.get())}) {
		root->ensurePolished();
		for (QWidget* child : root->findChildren<QWidget*>()) {
			child->ensurePolished();
		}
		// The main window gets a fixed size; the setting window and the menu take the size their
		// styled contents ask for, which is why they are polished first.
		root->resize(root == widgets.mainWindow.get() ? QSize(1024, 768) : root->sizeHint());
		// Nothing is shown on screen, so the layout is run by hand to give the children their
		// final places before they are painted. The menu has no QLayout and skips this.
		if (root->layout()) {
			root->layout()->activate();
		}
		root->grab();
	}
}

// Qt does not evaluate property selectors again when a dynamic property changes. Dropping the
// widget's style and applying it anew makes the sheet look at the new value; without this the old
// picture would stay.
void repolish(QWidget* widget)
{
	widget->style()->unpolish(widget);
	widget->style()->polish(widget);
}

// Reads the colour from the palette, where the style sheet puts it when the widget is polished,
// and not from painted pixels, which font smoothing would blend. This allows exact comparisons.
QColor textColour(QWidget* widget)
{
	widget->ensurePolished();
	return widget->palette().color(widget->foregroundRole());
}

class ResourceBundleTest : public ::testing::Test {
protected:
	// Runs once before the first test of the suite, because the tests read the pictures and sheets
	// through ":/" paths.
	static void SetUpTestSuite() { initClientResources(); }

	// The style sheet belongs to the application, not to a widget, so it would outlive the test.
	// Loops reset it themselves, but an ASSERT that fails returns before that; this covers the
	// early exit and the tests without a reset.
	void TearDown() override { qApp->setStyleSheet(QString()); }
};

TEST_F(ResourceBundleTest, HoldsExactlyTheSkinsAndImagesTheClientNames)
{
	QStringList skinFiles{"common.qss"};
	for (int skin = 0; skin < kSkinCount; ++skin) {
		skinFiles << QString("%1.png").arg(skin) << QString("%1.qss").arg(skin);
	}
	QStringList imageFiles;
	for (const QString& name : kImageNames) {
		imageFiles << name + ".png";
	}
	ASSERT_EQ(imageFiles.size(), 64);

	// Checking file by file first makes a failure name the missing file; the comparison of whole
	// lists further down also catches files nobody named.
	for (const QString& file : skinFiles) {
		EXPECT_TRUE(QFile::exists(":/Skin/" + file)) << qPrintable(file);
	}
	for (const QString& file : imageFiles) {
		EXPECT_TRUE(QFile::exists(":/Image/" + file)) << qPrintable(file);
	}

	// Nothing more under the two prefixes: 31 skin files and 64 images.
	QStringList listedSkins = QDir(":/Skin").entryList(QDir::Files);
	QStringList listedImages = QDir(":/Image").entryList(QDir::Files);
	// Both sides go through the same sort, so the order in which the bundle lists its files plays
	// no part. As strings, "10.png" comes before "2.png", which does no harm as long as both lists
	// agree.
	listedSkins.sort();
	listedImages.sort();
	skinFiles.sort();
	imageFiles.sort();
	EXPECT_EQ(listedSkins, skinFiles);
	EXPECT_EQ(listedImages, imageFiles);
}

TEST_F(ResourceBundleTest, SkinPicturesLoadByTheSkinNameAndAre1024Wide)
{
	QSet<QByteArray> distinct;
	for (int skin = 0; skin < kSkinCount; ++skin) {
		// The skin name has no extension: the image loader must find the .png.
		const QImage picture(QString(":/Skin/%1").arg(skin));
		// Stops at a picture that does not load, as the size checks and the pixel copy below have
		// nothing to work on then.
		ASSERT_FALSE(picture.isNull()) << "skin " << skin;
		EXPECT_EQ(picture.width(), 1024) << "skin " << skin;
		EXPECT_GE(picture.height(), 490) << "skin " << skin;
		EXPECT_LE(picture.height(), 819) << "skin " << skin;
		// With 32 bits per pixel the rows have no padding, so the bytes hold nothing but the
		// picture. The QByteArray copies them, which lets the set keep them after the image is
		// gone.
		const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
		distinct.insert(QByteArray(reinterpret_cast<const char*>(rgb.constBits()), static_cast<int>(rgb.sizeInBytes())));
	}
	// Equal pictures fall together in the set: with two alike it would hold 14 entries instead of
	// 15.
	EXPECT_EQ(distinct.size(), kSkinCount) << "two skins share one picture";
}

TEST_F(ResourceBundleTest, PicturesHaveTheSizesTheirWidgetsUse)
{
	struct Case {
		QStringList names;
		QSize size;  // empty: only the same size across the group
	};
	const std::vector<Case> cases = {
		{{"close", "close_h", "close_p", "maximize", "maximize_h", "maximize_p", "restore", "restore_h", "restore_p",
		  "minimize", "minimize_h", "minimize_p", "skin", "skin_h", "skin_p", "menu", "menu_h", "menu_p",
		  "miniportal", "miniportal_h", "miniportal_p", "play", "play_h", "play_p"},
		 QSize(27, 22)},
		{{"cloud", "cloud_offline"}, QSize(16, 16)},
		{{"attention"}, QSize(44, 45)},
		{{"checkbox_checked", "checkbox_checked_hover", "checkbox_checked_pressed", "checkbox_unchecked",
		  "checkbox_unchecked_hover", "checkbox_unchecked_pressed", "radiobutton_checked",
		  "radiobutton_checked_hover", "radiobutton_checked_pressed", "radiobutton_unchecked",
		  "radiobutton_unchecked_hover", "radiobutton_unchecked_pressed"},
		 QSize(16, 16)},
		{{"menu_about", "menu_favorite", "menu_feedback", "menu_help", "menu_play", "menu_setting", "menu_update"},
		 QSize(16, 16)},
		{{"loading_1", "loading_2", "loading_3", "loading_4", "loading_5", "loading_6", "loading_7", "loading_8"}, QSize()},
		{{"playlist", "playlist_h", "playlisthide", "playlisthide_h"}, QSize()},
		{{"expand", "fold"}, QSize()},
		{{"findlist", "findlist_h"}, QSize()},
		{{"arrow_down", "arrow_up"}, QSize()},
	};
	for (const Case& group : cases) {
		// A default QSize() is (-1,-1) and therefore not valid, which selects the second branch:
		// the group is held to the size of its first picture, so that switching state or animation
		// step does not make a widget jump.
		const QSize first = loadImage(group.names.first()).size();
		for (const QString& name : group.names) {
			const QSize size = loadImage(name).size();
			if (group.size.isValid()) {
				EXPECT_EQ(size, group.size) << qPrintable(name);
			} else {
				EXPECT_EQ(size, first) << qPrintable(name) << " differs from " << qPrintable(group.names.first());
			}
		}
	}
}

TEST_F(ResourceBundleTest, StateVariantsAreVisiblyDistinct)
{
	// Each group holds pictures that can take each other's place in one widget. Maximize and
	// restore form a pair of their own because the MaxState property swaps them on the same
	// button.
	const std::vector<QStringList> groups = {
		{"close", "close_h", "close_p"}, {"maximize", "maximize_h", "maximize_p"},
		{"restore", "restore_h", "restore_p"}, {"minimize", "minimize_h", "minimize_p"},
		{"skin", "skin_h", "skin_p"}, {"menu", "menu_h", "menu_p"},
		{"miniportal", "miniportal_h", "miniportal_p"}, {"play", "play_h", "play_p"},
		{"maximize", "restore"}, {"cloud", "cloud_offline"}, {"expand", "fold"}, {"arrow_down", "arrow_up"},
		{"findlist", "findlist_h"}, {"playlist", "playlist_h", "playlisthide", "playlisthide_h"},
		{"checkbox_unchecked", "checkbox_unchecked_hover", "checkbox_unchecked_pressed",
		 "checkbox_checked", "checkbox_checked_hover", "checkbox_checked_pressed"},
		{"radiobutton_unchecked", "radiobutton_unchecked_hover", "radiobutton_unchecked_pressed",
		 "radiobutton_checked", "radiobutton_checked_hover", "radiobutton_checked_pressed"},
		{"loading_1", "loading_2", "loading_3", "loading_4", "loading_5", "loading_6", "loading_7", "loading_8"},
	};
	for (const QStringList& group : groups) {
		// Compares each pair once, starting j after i: three button states give 3 pairs, eight
		// loading steps 28. At least 6 pixels must differ visibly. Pictures of unequal size pass
		// here, since they count as wholly different; their sizes are the concern of the test
		// above.
		for (int i = 0; i < group.size(); ++i) {
			for (int j = i + 1; j < group.size(); ++j) {
				EXPECT_GE(visiblyDifferentPixels(loadImage(group[i]), loadImage(group[j])), 6)
				    << qPrintable(group[i]) << " and " << qPrintable(group[j]) << " look the same";
			}
		}
	}
}

TEST_F(ResourceBundleTest, NoPictureIsBlank)
{
	for (const QString& name : kImageNames) {
		const QImage image = loadImage(name);
		int opaque = 0;
		for (int y = 0; y < image.height(); ++y) {
			for (int x = 0; x < image.width(); ++x) {
				// Counts pixels that are clearly opaque, so a faint shadow alone does not pass for
				// a picture. A picture that failed to load has no pixels, counts 0 and fails as
				// well.
				opaque += qAlpha(image.pixel(x, y)) > 160;
			}
		}
		EXPECT_GE(opaque, 8) << qPrintable(name);
	}
}

TEST_F(ResourceBundleTest, ApplicationIconHasEverySize)
{
	const QIcon icon = applicationIcon();
	ASSERT_FALSE(icon.isNull());
	for (int size : {16, 32, 48, 256}) {
		// QIcon scales a larger picture down but not a smaller one up, so 256 shows that a picture
		// of at least that size exists. The smaller sizes could come from scaling, which is why
		// the number of stored sizes is checked too.
		const QImage image = icon.pixmap(size, size).toImage();
		EXPECT_EQ(image.size(), QSize(size, size)) << size;
	}
	EXPECT_EQ(icon.availableSizes().size(), 7);
}

TEST_F(ResourceBundleTest, EveryStyleSheetUrlPointsToAFileInTheBundle)
{
	// Accepts the address with or without quotes and captures what is between them:
	// url(":/Image/close.png") and url(:/Image/close.png) both give :/Image/close.png.
	const QRegularExpression url(R"(url\(\s*["']?([^"')]*)["']?\s*\))");
	for (const QString& path : styleSheetPaths()) {
		const QString sheet = readText(path);
		ASSERT_FALSE(sheet.isEmpty()) << qPrintable(path);
		auto matches = url.globalMatch(sheet);
		while (matches.hasNext()) {
			const QString target = matches.next().captured(1).trimmed();
			EXPECT_TRUE(target.startsWith(":/Image/") || target.startsWith(":/Skin/"))
			    << qPrintable(path) << ": " << qPrintable(target) << " is outside the bundle";
			EXPECT_TRUE(QFile::exists(target)) << qPrintable(path) << ": " << qPrintable(target) << " is missing";
		}
	}
	// Proves that there was something to check: without any url() in the sheets the loop above
	// would pass without a single comparison.
	EXPECT_TRUE(readText(":/Skin/common.qss").contains("url(:/Image/"));
}

TEST_F(ResourceBundleTest, ParseFailuresReachTheRecorder)
{
	// The check below is only worth something if a broken sheet is noticed.
	auto widgets = buildClientWidgets();
	// Created after the widgets and before the sheet, so that it is listening when the sheet is
	// parsed and painted.
	WarningRecorder recorder;
	// The last rule lacks its closing brace; the common sheet in front of it is the one the real
	// check uses.
	qApp->setStyleSheet(readText(":/Skin/common.qss") + "\nQLabel { color: #000000; ");
	polishAndPaint(*widgets);
	EXPECT_FALSE(recorder.warnings().isEmpty());
}

TEST_F(ResourceBundleTest, EverySkinAppliesWithoutStyleSheetWarnings)
{
	for (int skin = 0; skin < kSkinCount; ++skin) {
		auto widgets = buildClientWidgets();
		WarningRecorder recorder;
		qApp->setStyleSheet(skinStyleSheet(skin));
		polishAndPaint(*widgets);
		EXPECT_TRUE(recorder.warnings().isEmpty())
		    << "skin " << skin << ": " << qPrintable(recorder.warnings().join("\n"));
		qApp->setStyleSheet(QString());
	}
}

// What one skin is expected to look like. The two normal colours are the ends of the search
// button's gradient, border is its edge, ok the face of the OK button and label the text that lies
// on the skin picture.
struct SkinColours {
	int skin;
	QColor border;
	QColor normalTop;
	QColor normalBottom;
	QColor label;
	QColor ok;
};

const std::vector<SkinColours>& skinColours()
{
	static const std::vector<SkinColours> table = [] {
		// The leading 0 is only a placeholder; the loop below writes the real skin number into
		// each copy.
		const SkinColours teal{0, QColor("#137482"), QColor("#27a0b2"), QColor("#178b9c"), Qt::white, QColor("#27a0b2")};
		const SkinColours purple{0, QColor("#4f0b40"), QColor("#892974"), QColor("#792066"), Qt::white, QColor("#892974")};
		const SkinColours orange{0, QColor("#b36800"), QColor("#e88a06"), QColor("#d87e00"), Qt::white, QColor("#e88a06")};
		const SkinColours green{0, QColor("#3c8a20"), QColor("#6eb51b"), QColor("#439f21"), Qt::white, QColor("#6eb51b")};
		const SkinColours blue{0, QColor("#167789"), QColor("#3097aa"), QColor("#22899c"), Qt::white, QColor("#3097aa")};
		const SkinColours dark{0, QColor("#111213"), QColor("#2c2d2e"), QColor("#1b1d1e"), Qt::white, QColor("#2c2d2e")};
		// Same buttons as green, but black text, for the skins with a light picture.
		SkinColours lightGreen = green;
		lightGreen.label = Qt::black;
		// The position in this list is the skin number, so the order must not change: row 4 and
		// row 13 are lightGreen, row 12 is dark.
		std::vector<SkinColours> rows = {teal, purple, orange, purple, lightGreen, orange, green, green,
		                                 green, blue, green, green, dark, lightGreen, green};
		for (int skin = 0; skin < static_cast<int>(rows.size()); ++skin) {
			rows[skin].skin = skin;
		}
		return rows;
	}();
	return table;
}

TEST_F(ResourceBundleTest, LabelsTakeTheSkinColourButTheBlackLabelsStayBlack)
{
	for (const SkinColours& colours : skinColours()) {
		auto widgets = buildClientWidgets();
		qApp->setStyleSheet(skinStyleSheet(colours.skin));
		polishAndPaint(*widgets);
		// Must name the same skins as the lightGreen rows of skinColours(), here 4 and 13; moving
		// such a row means changing this line too.
		const bool lightSkin = colours.skin == 4 || colours.skin == 13;
		SCOPED_TRACE(testing::Message() << "skin " << colours.skin);

		EXPECT_EQ(describe(textColour(widgets->filterLabel)), describe(colours.label));
		EXPECT_EQ(describe(textColour(widgets->blackLabel)), "#000000");
		EXPECT_EQ(describe(textColour(widgets->messageLabel)), "#000000");
		EXPECT_EQ(describe(textColour(widgets->whiteLabel)), "#ffffff");
		EXPECT_EQ(describe(textColour(widgets->copyrightLabel)), lightSkin ? "#000000" : describe(colours.label));
		// Radio buttons on the skin picture follow the skin; on a white page they are black.
		EXPECT_EQ(describe(textColour(widgets->typeButton)), lightSkin ? "#000000" : "#ffffff");
		EXPECT_EQ(describe(textColour(widgets->contentRadioButton)), "#000000");
		qApp->setStyleSheet(QString());
	}
}

TEST_F(ResourceBundleTest, TooltipsKeepDarkTextInEverySkin)
{
	for (int skin = 0; skin < kSkinCount; ++skin) {
		auto widgets = buildClientWidgets();
		qApp->setStyleSheet(skinStyleSheet(skin));
		// The window has to be visible for this test, since the tip is shown for it at a point on
		// the screen.
		widgets->mainWindow->show();
		QToolTip::showText(widgets->mainWindow->mapToGlobal(QPoint(50, 50)), "tip", widgets->mainWindow.get());
		QLabel* tip = nullptr;
		for (QWidget* top : QApplication::topLevelWidgets()) {
			// Qt keeps the tooltip's class private, so it can only be found by its class name
			// among the top-level widgets. It derives from QLabel, which makes the cast work.
			if (top->inherits("QTipLabel") && top->isVisible()) {
				tip = qobject_cast<QLabel*>(top);
			}
		}
		ASSERT_NE(tip, nullptr) << "skin " << skin;
		EXPECT_EQ(describe(textColour(tip)), "#333333") << "skin " << skin;
		QToolTip::hideText();
		widgets->mainWindow->hide();
		qApp->setStyleSheet(QString());
	}
}

TEST_F(ResourceBundleTest, SearchAndOkButtonsWearTheSkinColours)
{
	for (const SkinColours& colours : skinColours()) {
		auto widgets = buildClientWidgets();
		qApp->setStyleSheet(skinStyleSheet(colours.skin));
		polishAndPaint(*widgets);
		SCOPED_TRACE(testing::Message() << "skin " << colours.skin);

		QPushButton* search = widgets->searchPushButton;
		// Fixes the size so that the sample points below mean something: (20, 15) is at half
		// height and left of the centred text, (50, 0) is on the top border.
		search->setFixedSize(100, 30);
		const QImage searchImage = search->grab().toImage();
		const QColor middle = searchImage.pixelColor(20, 15);
		// Half height of a gradient should show the mean of its two ends. For skin 0 that is
		// (31,149,167), and each channel may be off by 14 to allow for the rounding and the exact
		// row.
		EXPECT_TRUE(near(middle, midway(colours.normalTop, colours.normalBottom), 14))
		    << "search button face " << qPrintable(middle.name());
		const QColor edge = searchImage.pixelColor(50, 0);
		EXPECT_TRUE(near(edge, colours.border, 14)) << "search button border " << qPrintable(edge.name());

		const QColor ok = widgets->okButton->grab().toImage().pixelColor(8, 12);
		EXPECT_TRUE(near(ok, colours.ok, 10)) << "OK button " << qPrintable(ok.name());
		qApp->setStyleSheet(QString());
	}
}

TEST_F(ResourceBundleTest, DynamicPropertiesSwitchThePictures)
{
	struct Case {
		const char* property;
		QVariant value;
		const char* picture;
	};
	auto widgets = buildClientWidgets();
	qApp->setStyleSheet(skinStyleSheet(0));
	polishAndPaint(*widgets);

	// The cases run in order on the same widgets. Online goes to true first and then back to
	// false, so both directions of the switch are seen, not just the initial state.
	const std::vector<std::pair<QWidget*, Case>> cases = {
		{widgets->maxButton, {"MaxState", false, "maximize"}},
		{widgets->maxButton, {"MaxState", true, "restore"}},
		{widgets->serverImageLabel, {"Online", true, "cloud"}},
		{widgets->serverImageLabel, {"Online", false, "cloud_offline"}},
	};
	for (const auto& [widget, c] : cases) {
		widget->setProperty(c.property, c.value);
		repolish(widget);
		const QImage expected = loadImage(c.picture);
		// The sheet must give the widget exactly the picture's size. Otherwise the comparison
		// below would count the whole area as different and hide the real cause.
		ASSERT_EQ(widget->size(), expected.size()) << c.picture;
		// Rendered without the window background, as the picture sits on the skin.
		QImage shown(widget->size(), QImage::Format_ARGB32);
		shown.fill(Qt::transparent);
		// DrawChildren alone leaves out the window background, so the transparent fill stays
		// wherever the picture is transparent and the alpha values can be compared with the file.
		widget->render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
		EXPECT_LE(visiblyDifferentPixels(shown, expected), 2) << c.property << "=" << qPrintable(c.value.toString())
		                                                       << " does not show " << c.picture;
	}
}

} // namespace
