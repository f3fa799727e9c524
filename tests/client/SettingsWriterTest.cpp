// The writer of setting.ini between start-up and shut-down: a burst of
// changes becomes one write of the values as they stand when it is due.

#include "SettingsWriter.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

QString contents(const QString& path)
{
	QFile file(path);
	return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool runUntil(const std::function<bool()>& done, int ms)
{
	QElapsedTimer timer;
	timer.start();
	while (!done() && timer.elapsed() < ms) {
		QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
		QThread::msleep(1);
	}
	return done();
}

class SettingsWriterTest : public ::testing::Test {
protected:
	~SettingsWriterTest() override { Favorite.clear(); }

	QTemporaryDir folder;
	QString path = folder.path() + "/setting.ini";
};

TEST_F(SettingsWriterTest, ABurstOfChangesIsOneWriteOfTheLastValues)
{
	SettingsWriter writer(path);
	Favorite.clear();
	for (int i = 0; i < 20; ++i) {
		Favorite.append(QStringLiteral("link%1").arg(i));
		settingsChanged();
	}
	EXPECT_TRUE(writer.isPending());
	EXPECT_FALSE(QFile::exists(path)) << "written before the burst was over";
	// Due within the delay; the second is the bound the program promises.
	ASSERT_TRUE(runUntil([&] { return !writer.isPending(); }, 1000));
	const QString written = contents(path);
	EXPECT_TRUE(written.contains("0=link0\n")) << written.toStdString();
	EXPECT_TRUE(written.contains("19=link19\n")) << written.toStdString();
}

TEST_F(SettingsWriterTest, WriteNowTakesTheDueWriteAlong)
{
	SettingsWriter writer(path);
	Favorite = QStringList{"first"};
	settingsChanged();
	ASSERT_TRUE(writer.writeNow());
	EXPECT_FALSE(writer.isPending());
	EXPECT_TRUE(contents(path).contains("0=first\n"));
}

TEST_F(SettingsWriterTest, WithoutAWriterAChangeWritesNothing)
{
	settingsChanged();
	{
		SettingsWriter gone(path);
	}
	settingsChanged();
	QCoreApplication::processEvents();
	EXPECT_FALSE(QFile::exists(path));
}

} // namespace
