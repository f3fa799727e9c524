// The skins hold together: every resource path the client's code names is in
// the bundle, every style sheet of the source folder is bundled as it stands
// and points only at bundled pictures, and each of the fifteen skins, applied
// through the skin window to the real windows, parses without a warning.

#include "MainWindowFixture.h"

#include "ClientFunctions.h"
#include "FeedbackWindow.h"
#include "MessageWindow.h"
#include "Settings.h"
#include "SettingWindow.h"
#include "SkinWindow.h"
#include "WarningRecorder.h"

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace mainwindowtest;

namespace {

constexpr int kSkinCount = 15;

QString readText(const QString& path)
{
	QFile file(path);
	return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Every ":/Image/...", ":/Skin/..." and ":/Icon/..." string literal in the
// client's sources, with the file it stands in.
QMap<QString, QString> resourceLiterals()
{
	const QRegularExpression literal(QStringLiteral(R"re("(:/(?:Image|Skin|Icon)/[^"]*)")re"));
	QMap<QString, QString> found;
	QDirIterator files(QStringLiteral(QUILL_SOURCE_DIR "/client"), {QStringLiteral("*.cpp")}, QDir::Files,
		QDirIterator::Subdirectories);
	while (files.hasNext()) {
		const QString file = files.next();
		auto matches = literal.globalMatch(readText(file));
		while (matches.hasNext()) {
			found.insert(matches.next().captured(1), QFileInfo(file).fileName());
		}
	}
	return found;
}

QStringList numbered(const QString& pattern, const std::vector<int>& numbers)
{
	QStringList paths;
	for (int n : numbers) {
		paths << pattern.arg(n);
	}
	return paths;
}

std::vector<int> range(int first, int last)
{
	std::vector<int> numbers;
	for (int n = first; n <= last; ++n) {
		numbers.push_back(n);
	}
	return numbers;
}

// A skin name has no extension: its picture is found by the image loader,
// and its style sheet is the name plus ".qss".
void expectResource(const QString& path, const QString& source)
{
	if (QFileInfo(path).suffix().isEmpty()) {
		EXPECT_FALSE(QImage(path).isNull()) << qPrintable(source) << ": no picture for " << qPrintable(path);
		if (path.startsWith(QLatin1String(":/Skin/"))) {
			EXPECT_TRUE(QFile::exists(path + ".qss")) << qPrintable(source) << ": no " << qPrintable(path) << ".qss";
		}
		return;
	}
	EXPECT_TRUE(QFile::exists(path)) << qPrintable(source) << ": " << qPrintable(path) << " is not in the bundle";
}

TEST(SkinIntegrity, EveryResourceTheClientNamesIsInTheBundle)
{
	initClientResources();
	// Literals filled in by code, with the numbers the code fills in.
	const QMap<QString, QStringList> patterns = {
		{QStringLiteral(":/Skin/%1"), numbered(QStringLiteral(":/Skin/%1"), range(0, kSkinCount - 1))},
		{QStringLiteral(":/Image/loading_%1.png"), numbered(QStringLiteral(":/Image/loading_%1.png"), range(1, 8))},
		{QStringLiteral(":/Icon/quillmoor_%1.png"),
			numbered(QStringLiteral(":/Icon/quillmoor_%1.png"), {16, 24, 32, 48, 64, 128, 256})},
	};
	const QMap<QString, QString> literals = resourceLiterals();
	// The scan itself works: it sees names of several windows.
	for (const char* known : {":/Image/attention.png", ":/Skin/common.qss", ":/Skin/%1", ":/Image/menu_setting.png"}) {
		EXPECT_TRUE(literals.contains(QLatin1String(known))) << known;
	}
	for (auto it = literals.cbegin(); it != literals.cend(); ++it) {
		const QString& path = it.key();
		if (!path.contains(QLatin1Char('%'))) {
			expectResource(path, it.value());
			continue;
		}
		if (!patterns.contains(path)) {
			ADD_FAILURE() << qPrintable(it.value()) << ": " << qPrintable(path)
						  << " is filled in by code; list what it is filled with here";
			continue;
		}
		for (const QString& filled : patterns.value(path)) {
			expectResource(filled, it.value());
		}
	}
}

TEST(SkinIntegrity, EveryStyleSheetIsBundledAndItsPicturesResolve)
{
	initClientResources();
	const QDir folder(QStringLiteral(QUILL_SOURCE_DIR "/shared/resources/Skin"));
	const QStringList sheets = folder.entryList({QStringLiteral("*.qss")}, QDir::Files);
	EXPECT_EQ(sheets.size(), kSkinCount + 1) << "common.qss and one per skin";
	const QRegularExpression url(QStringLiteral(R"re(url\(\s*["']?([^"')]*)["']?\s*\))re"));
	int urls = 0;
	for (const QString& name : sheets) {
		SCOPED_TRACE(name.toStdString());
		const QString text = readText(folder.filePath(name));
		EXPECT_EQ(readText(":/Skin/" + name), text) << "the bundle holds another version";
		auto matches = url.globalMatch(text);
		while (matches.hasNext()) {
			const QString target = matches.next().captured(1).trimmed();
			++urls;
			EXPECT_TRUE(target.startsWith(QLatin1String(":/"))) << qPrintable(target) << " is outside the bundle";
			EXPECT_FALSE(QImage(target).isNull()) << qPrintable(target) << " is no readable picture";
		}
	}
	EXPECT_GT(urls, 40) << "the pattern no longer finds the sheets' pictures";
}

// The real windows of the program: the main window (with its title bar,
// tray menu, tabs and play list), the settings, skin, feedback and message
// windows.
class SkinIntegrityWindows : public MainWindowFixture {
protected:
	void SetUp() override
	{
		savedSkin = SkinName;
		build();
		settingWindow = std::make_unique<SettingWindow>(window.get());
		skinWindow = std::make_unique<SkinWindow>(window.get());
		feedbackWindow = std::make_unique<FeedbackWindow>(window.get());
		windows = {window.get(), settingWindow.get(), skinWindow.get(), feedbackWindow.get(),
			&MessageWindow::instance()};
	}

	void TearDown() override
	{
		feedbackWindow.reset();
		skinWindow.reset();
		settingWindow.reset();
		SkinName = savedSkin;
		qApp->setStyleSheet(QString());
	}

	// Polishes every widget and paints every window: the style sheet is
	// parsed and its pictures are loaded then.
	void polishAndPaint()
	{
		for (QWidget* top : windows) {
			top->ensurePolished();
			for (QWidget* child : top->findChildren<QWidget*>()) {
				child->ensurePolished();
			}
			top->grab();
		}
	}

	QString savedSkin;
	std::unique_ptr<SettingWindow> settingWindow;
	std::unique_ptr<SkinWindow> skinWindow;
	std::unique_ptr<FeedbackWindow> feedbackWindow;
	std::vector<QWidget*> windows;
};

TEST_F(SkinIntegrityWindows, EachSkinAppliesWithoutAWarning)
{
	WarningRecorder recorder;
	for (int skin = 0; skin < kSkinCount; ++skin) {
		SCOPED_TRACE(testing::Message() << "skin " << skin);
		skinWindow->useSkin(QStringLiteral(":/Skin/%1").arg(skin));
		ASSERT_FALSE(qApp->styleSheet().isEmpty());
		polishAndPaint();
		const QStringList warnings = recorder.take();
		EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
	}
}

TEST_F(SkinIntegrityWindows, ABrokenSheetIsNoticed)
{
	// The check above is only worth something if a parse failure shows.
	QTemporaryDir folder;
	ASSERT_TRUE(folder.isValid());
	QFile broken(folder.filePath(QStringLiteral("broken.qss")));
	ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
	broken.write("QLabel { color: #000000; \n#okButton { background-color: ");
	broken.close();

	WarningRecorder recorder;
	loadStyleSheet(broken.fileName());
	polishAndPaint();
	EXPECT_FALSE(recorder.take().isEmpty());
}

} // namespace
