// The install folder: build/bin as the build lays it out, and the same tree
// as `cmake --install` lays it out under a fresh prefix, where a second
// install keeps the contacts the program has written since.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

const QString kBuildFolder = QStringLiteral(QUILL_BINARY_DIR "/bin");
const QString kShippedContacts = QStringLiteral(QUILL_SOURCE_DIR "/data/nodes.dat");

QByteArray contents(const QString& path)
{
	QFile file(path);
	return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool install(const QString& prefix, QString& output)
{
	QProcess cmake;
	cmake.setProcessChannelMode(QProcess::MergedChannels);
	cmake.start(QStringLiteral(QUILL_CMAKE_COMMAND),
		{QStringLiteral("--install"), QStringLiteral(QUILL_BINARY_DIR), QStringLiteral("--prefix"), prefix});
	const bool finished = cmake.waitForFinished(60000);
	output = QString::fromLocal8Bit(cmake.readAll());
	return finished && cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0;
}

// The folder holds the program, the Kad data folder with contacts and the
// translation, which turns Qt's own texts Chinese.
void expectInstallFolder(const QString& folder)
{
	SCOPED_TRACE(folder.toStdString());
	EXPECT_TRUE(QFileInfo(folder + "/Quillmoor").isExecutable());
	EXPECT_GT(QFileInfo(folder + "/data/nodes.dat").size(), 0);
	QTranslator translator;
	ASSERT_TRUE(translator.load(QStringLiteral("quillmoor_zh"), folder + "/translations"));
	EXPECT_EQ(translator.translate("QPlatformTheme", "OK"), QStringLiteral("确定"));
}

} // namespace

TEST(InstallFolderTest, TheBuildFolderIsAnInstallFolder)
{
	expectInstallFolder(kBuildFolder);
}

TEST(InstallFolderTest, InstallLaysOutTheTreeAndKeepsContactsWrittenSince)
{
	QTemporaryDir prefix;
	ASSERT_TRUE(prefix.isValid());
	QString output;
	ASSERT_TRUE(install(prefix.path(), output)) << output.toStdString();
	expectInstallFolder(prefix.path());
	const QString contacts = prefix.path() + "/data/nodes.dat";
	EXPECT_EQ(contents(contacts), contents(kShippedContacts));
	EXPECT_EQ(contents(prefix.path() + "/translations/quillmoor_zh.qm"),
		contents(kBuildFolder + "/translations/quillmoor_zh.qm"));

	// The program rewrote its contacts at exit: an update keeps them.
	{
		QFile written(contacts);
		ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
		written.write("written by the program");
	}
	ASSERT_TRUE(install(prefix.path(), output)) << output.toStdString();
	EXPECT_EQ(contents(contacts), QByteArray("written by the program"));

	// Removed, the shipped list comes back.
	ASSERT_TRUE(QFile::remove(contacts));
	ASSERT_TRUE(install(prefix.path(), output)) << output.toStdString();
	EXPECT_EQ(contents(contacts), contents(kShippedContacts));
}
