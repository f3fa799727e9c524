// The desktop program itself on a real X server (run under Xvfb; skipped on
// other platforms): started from a temporary install folder with a
// temporary home, its web service on a closed loopback port.

#if __has_include(<xcb/xcb.h>)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// Whether a top-level window of the process is mapped, asked of the X server.
bool hasMappedWindowOf(qint64 pid)
{
	xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
	bool found = false;
	if (!xcb_connection_has_error(connection)) {
		const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
		const char name[] = "_NET_WM_PID";
		xcb_intern_atom_reply_t* atom =
			xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
		xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
		if (atom && tree) {
			const xcb_window_t* children = xcb_query_tree_children(tree);
			for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
				xcb_get_property_reply_t* property = xcb_get_property_reply(connection,
					xcb_get_property(connection, 0, children[i], atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
				xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
					connection, xcb_get_window_attributes(connection, children[i]), nullptr);
				found = property && attributes && xcb_get_property_value_length(property) == 4
					&& *static_cast<const uint32_t*>(xcb_get_property_value(property)) == uint32_t(pid)
					&& attributes->map_state == XCB_MAP_STATE_VIEWABLE;
				free(property);
				free(attributes);
			}
		}
		free(atom);
		free(tree);
	}
	xcb_disconnect(connection);
	return found;
}

class X11Program : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (QGuiApplication::platformName() != QLatin1String("xcb")) {
			GTEST_SKIP() << "needs an X server (runs under xvfb-run)";
		}
		const QString built = QStringLiteral(QUILL_BINARY_DIR "/bin/Quillmoor");
		if (!QFile::exists(built)) {
			GTEST_SKIP() << "the program is not built: " << built.toStdString();
		}
		const QString app = folder.path() + "/app";
		ASSERT_TRUE(QDir().mkpath(app));
		ASSERT_TRUE(QDir().mkpath(folder.path() + "/home"));
		ASSERT_TRUE(QDir().mkpath(folder.path() + "/run"));
		ASSERT_TRUE(QFile::copy(built, app + "/Quillmoor"));
		writeFile(app + "/service.ini",
			"[Service]\nEndpointUrl=http://127.0.0.1:9/virelle.asmx\nNatServer1=127.0.0.1:9\nNatServer2=127.0.0.1:9\n");
		writeFile(app + "/setting.ini", "[Option]\nFirstRun=0\n");

		QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
		env.insert("HOME", folder.path() + "/home");
		env.insert("XDG_CONFIG_HOME", folder.path() + "/home/.config");
		env.insert("XDG_DATA_HOME", folder.path() + "/home/.local/share");
		env.insert("XDG_RUNTIME_DIR", folder.path() + "/run");
		env.insert("QT_QPA_PLATFORM", "xcb");
		program.setProcessEnvironment(env);
		program.setProgram(app + "/Quillmoor");
		program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
	}

	void TearDown() override
	{
		if (program.state() != QProcess::NotRunning) {
			program.kill();
			program.waitForFinished(10000);
		}
	}

	static void writeFile(const QString& path, const QByteArray& text)
	{
		QFile file(path);
		ASSERT_TRUE(file.open(QIODevice::WriteOnly));
		file.write(text);
	}

	// Polls the X server until the program's window is mapped (20 s at most).
	bool windowShows()
	{
		QElapsedTimer timer;
		timer.start();
		while (timer.elapsed() < 20000 && program.state() == QProcess::Running) {
			if (hasMappedWindowOf(program.processId())) {
				return true;
			}
			QThread::msleep(20);
		}
		return false;
	}

	QTemporaryDir folder;
	QProcess program;
};

} // namespace

TEST_F(X11Program, ShowsItsMainWindow)
{
	program.start();
	ASSERT_TRUE(program.waitForStarted(10000));
	EXPECT_TRUE(windowShows());
}

// With "-auto" the window would stay hidden behind a tray icon; with no
// tray on the display nothing could bring it back, so it is shown.
TEST_F(X11Program, AutoWithoutATrayStillShowsTheWindow)
{
	program.setArguments({"-auto"});
	program.start();
	ASSERT_TRUE(program.waitForStarted(10000));
	EXPECT_TRUE(windowShows());
}

#endif
