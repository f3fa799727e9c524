// The update program's dialog on the offscreen platform: hidden, no close
// button, never minimised, deaf to Esc and Enter, and its balloon text.

#include "update/CMainDlg.h"

#include "TestFolder.h"

#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

using updatetest::TestFolder;

namespace {

class CMainDlgTest : public ::testing::Test {
protected:
	CMainDlgTest()
	{
		// Its thread's download fails at once: nobody listens on port 1.
		update::UpdateJob job;
		job.info = {"1.0.0.8", "0123", "http://127.0.0.1:1/p.zip", "zip"};
		job.installFolder = m_folder.Path();
		job.mainExeName = "Quillmoor";
		job.notify = false;
		m_dialog = std::make_unique<CMainDlg>(job, 0);
	}
	~CMainDlgTest() override
	{
		m_dialog->WaitForUpdateThread();
		m_dialog.reset();
	}

	TestFolder m_folder;
	testsupport::ScopedEnv m_tmp{"TMPDIR", m_folder.Path()};
	std::unique_ptr<CMainDlg> m_dialog;
};

} // namespace

TEST_F(CMainDlgTest, StaysHiddenAndOffersNoClose)
{
	EXPECT_EQ(m_dialog->windowTitle(), QStringLiteral("自动更新"));
	EXPECT_FALSE(m_dialog->windowFlags() & Qt::WindowCloseButtonHint);
	EXPECT_TRUE(m_dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
	EXPECT_FALSE(m_dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
	m_dialog->OnInitDialog();
	EXPECT_FALSE(m_dialog->isVisible());
	// No tray on the offscreen platform: the update goes on without the icon.
	EXPECT_EQ(m_dialog->trayIcon() == nullptr, !QSystemTrayIcon::isSystemTrayAvailable());
}

TEST_F(CMainDlgTest, MinimisingHidesAndKeysDoNothing)
{
	m_dialog->showNormal();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get()));
	for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
		QTest::keyClick(m_dialog.get(), key);
		EXPECT_TRUE(m_dialog->isVisible()) << key;
	}
	m_dialog->setWindowState(Qt::WindowMinimized);
	QTest::qWait(50);
	EXPECT_FALSE(m_dialog->isVisible());
	EXPECT_FALSE(m_dialog->isMinimized());
}

TEST(UpdateBalloon, TextAndItsBound)
{
	EXPECT_EQ(CMainDlg::BalloonText("1.0.0.8"), QStringLiteral("发现新的版本:1.0.0.8 正在下载安装文件..."));
	// The fixed part takes 47 of the 259 bytes in UTF-8.
	const std::string longest(212, '1');
	EXPECT_EQ(CMainDlg::BalloonText(longest).toUtf8().size(), 259);
	EXPECT_EQ(CMainDlg::BalloonText(longest + "1"), QString());
}
