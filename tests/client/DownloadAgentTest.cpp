// Handing links to the download agent: every link in order, then one
// commit; a refused call stops the request; no agent, or a failed one, is
// told to the user. The desktop's ed2k handler as the agent: found through
// the XDG folders, its Exec line split and expanded by the desktop entry
// rules (platform/DesktopEntry, tested there), and started with each link as
// exactly one argument, whatever shell characters the link's file name holds.

#include "client/DownloadAgent.h"
#include "client/MessageWindow.h"
#include "client/XdgDownloadAgent.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Records every call; refuses the call numbered failAt (1-based) if set.
class RecordingAgent : public DownloadAgent {
public:
	// The list belongs to the test and is only borrowed, so it can still be read after the agent
	// has been handed to setDownloadAgent(). A failAt of 0 refuses nothing, since the count is at
	// least 1 when it is compared.
	explicit RecordingAgent(std::vector<QString>* calls, int failAt = 0)
		: calls(calls), failAt(failAt) {}
	bool addTask(const QString& link) override { return record("add " + link); }
	bool commitTasks() override { return record("commit"); }

private:
	// The call is stored before it is judged, so a refused call also appears in the list. Commits
	// count too: with one link, a failAt of 2 refuses the commit.
	bool record(const QString& call)
	{
		calls->push_back(call);
		return int(calls->size()) != failAt;
	}

	std::vector<QString>* calls;
	int failAt;
};

// Answers every message with OK and keeps what it showed.
class MessageRecorder {
public:
	// The hook captures this recorder, so it must be cleared before the recorder goes away.
	// accept() answers the message at once, and no test has to wait for a user.
	MessageRecorder()
	{
		MessageWindow::setShownHook([this](MessageWindow& window, const MessageWindow::Message& m) {
			messages.push_back(m);
			window.accept();
		});
	}
	~MessageRecorder() { MessageWindow::setShownHook(nullptr); }

	std::vector<MessageWindow::Message> messages;
};

TEST(DownloadHandOverTest, CallsTheAgentInOrderAndStopsAtAFailure)
{
	struct Case {
		const char* what;
		QStringList links;
		int failAt;
		HandOverResult result;
		std::vector<QString> calls;
	};
	// A failAt of 2 hits a different call depending on the links. With three links it refuses "b",
	// so "c" and the commit are never tried; with one link it refuses the commit.
	const Case cases[] = {
		{"no links still commits", {}, 0, HandOverResult::Done, {"commit"}},
		{"one link", {"ed2k://a"}, 0, HandOverResult::Done, {"add ed2k://a", "commit"}},
		{"links in list order", {"ed2k://c", "ed2k://a", "ed2k://b"}, 0, HandOverResult::Done,
		 {"add ed2k://c", "add ed2k://a", "add ed2k://b", "commit"}},
		{"a refused link ends the request", {"ed2k://a", "ed2k://b", "ed2k://c"}, 2,
		 HandOverResult::Failed, {"add ed2k://a", "add ed2k://b"}},
		{"a failed commit", {"ed2k://a"}, 2, HandOverResult::Failed, {"add ed2k://a", "commit"}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<QString> calls;
		RecordingAgent agent(&calls, c.failAt);
		EXPECT_EQ(handOverLinks(&agent, c.links), c.result);
		EXPECT_EQ(calls, c.calls);
	}
	// A null agent is valid input with a result of its own, distinct from a failure.
	EXPECT_EQ(handOverLinks(nullptr, {"ed2k://a"}), HandOverResult::NoAgent);
}

class DownloadLinksTest : public ::testing::Test {
protected:
	// The process-wide agent may hold a pointer to this fixture's calls list, so it is dropped
	// here, before the members are destroyed.
	void TearDown() override { setDownloadAgent(nullptr); }

	MessageRecorder user;
	std::vector<QString> calls;
};

TEST_F(DownloadLinksTest, NoAgentTellsTheUserToInstallOne)
{
	setDownloadAgent(nullptr);
	downloadLinks({"ed2k://a"});
	// An empty list still brings up the message, so having no agent is reported whether or not
	// there is anything to download.
	downloadLinks({});
	ASSERT_EQ(user.messages.size(), 2u);
	for (const MessageWindow::Message& message : user.messages) {
		EXPECT_EQ(message.title, "提示");
		EXPECT_EQ(message.text, "请安装迅雷再下载。");
		EXPECT_FALSE(message.withCancel);
	}
}

TEST_F(DownloadLinksTest, ProcessWideAgentGetsTheLinksSilently)
{
	setDownloadAgent(std::make_unique<RecordingAgent>(&calls));
	ASSERT_NE(downloadAgent(), nullptr);
	downloadLinks({"ed2k://a", "ed2k://b"});
	EXPECT_EQ(calls, (std::vector<QString>{"add ed2k://a", "add ed2k://b", "commit"}));
	EXPECT_TRUE(user.messages.empty());
}

TEST_F(DownloadLinksTest, FailedHandOverIsReported)
{
	setDownloadAgent(std::make_unique<RecordingAgent>(&calls, 1));
	downloadLinks({"ed2k://a", "ed2k://b"});
	EXPECT_EQ(calls, std::vector<QString>{"add ed2k://a"});
	ASSERT_EQ(user.messages.size(), 1u);
	EXPECT_EQ(user.messages[0].title, "提示");
	// Only a difference from the install hint is required, so the failure text can be reworded
	// without touching this test.
	EXPECT_NE(user.messages[0].text, "请安装迅雷再下载。");
	EXPECT_FALSE(user.messages[0].withCancel);
}

// A private XDG world: data, config and PATH folders in a temporary folder,
// a recording handler script, and the environment put back afterwards.
class XdgHandlerTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(root.isValid());
		for (const char* name : kVariables) {
			const char* value = getenv(name);
			// The value is copied because the pointer from getenv() may not survive later
			// environment changes. nullopt keeps "was not set" apart from "was set to nothing", so
			// TearDown can restore either.
			saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
			unsetenv(name);
		}
		dataHome = root.filePath("data");
		configHome = root.filePath("config");
		bin = root.filePath("bin");
		records = root.filePath("records");
		for (const QString& folder :
		     {dataHome + "/applications", configHome, bin, records, root.filePath("my handler")}) {
			ASSERT_TRUE(QDir().mkpath(folder));
		}
		setenv("XDG_DATA_HOME", qPrintable(dataHome), 1);
		// The folder is deliberately never created. Leaving the variable unset would not do,
		// because the XDG rules then fall back to the system's data folders and real handlers
		// could be found. XDG_CONFIG_DIRS is treated the same way.
		setenv("XDG_DATA_DIRS", qPrintable(root.filePath("nodata")), 1);
		setenv("XDG_CONFIG_HOME", qPrintable(configHome), 1);
		setenv("XDG_CONFIG_DIRS", qPrintable(root.filePath("noconfig")), 1);
		// No xdg-mime here unless a test puts one in.
		setenv("PATH", qPrintable(bin), 1);

		// The handler writes its argument count and arguments, one a line,
		// and renames the file into place when done.
		script = root.filePath("my handler/record.sh");
		// mv is given by its full path because PATH holds only the private bin folder, while echo
		// and printf are shell built-ins. Quoting "$@" keeps each argument whole.
		writeExecutable(script, "#!/bin/sh\n"
		                        "out='" + records + "'\n"
		                        "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }"
		                        " > \"$out/record.tmp\"\n"
		                        "/bin/mv \"$out/record.tmp\" \"$out/record\"\n");
	}

	// Runs even when SetUp stopped at a failed assertion. Only variables already saved are put
	// back, so an early stop leaves the others untouched.
	void TearDown() override
	{
		for (const auto& [name, value] : saved) {
			if (value) {
				setenv(name.c_str(), value->c_str(), 1);
			} else {
				unsetenv(name.c_str());
			}
		}
	}

	// Replaces existing content, which tests rely on when they rewrite a list, an entry or a
	// script. The file is closed on return, so it is complete before anything reads or runs it.
	static void writeFile(const QString& path, const QString& text)
	{
		QFile file(path);
		ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
		file.write(text.toUtf8());
	}

	static void writeExecutable(const QString& path, const QString& text)
	{
		writeFile(path, text);
		QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
	}

	// Each call rewrites the whole mimeapps.list, so only one association exists at a time and
	// cases in a loop do not build up.
	void registerDefault(const QString& id, const QString& group = "Default Applications")
	{
		writeFile(configHome + "/mimeapps.list",
		          "[" + group + "]\nx-scheme-handler/ed2k=" + id + "\n");
	}

	// The handler's entry; the script's folder holds a blank, so it is quoted.
	void writeHandlerEntry(const QString& path, const QString& execTail = " --from-desktop %u")
	{
		// The extra action group ends the file with a second Exec line. A reader that ignored
		// group boundaries could pick up /bin/false and the handler would leave no record.
		writeFile(path, "[Desktop Entry]\n"
		                "Type=Application\n"
		                "Name=Recording handler\n"
		                "Exec=\"" + script + "\"" + execTail + "\n"
		                "MimeType=x-scheme-handler/ed2k;\n"
		                "\n[Desktop Action other]\nExec=/bin/false\n");
	}

	// The arguments of the handler's next run; empty when it never ran.
	QStringList nextRecord()
	{
		const QString path = records + "/record";
		QElapsedTimer waited;
		waited.start();
		// The handler is a separate process, so its record may appear after addTask() has
		// returned. It is polled every 5 ms for up to 10 seconds.
		while (!QFileInfo::exists(path) && waited.elapsed() < 10000) {
			QThread::msleep(5);
		}
		QFile file(path);
		if (!file.open(QIODevice::ReadOnly)) {
			return {};
		}
		QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
		// The record is removed so that the next call waits for a new run instead of reading this
		// one again.
		file.remove();
		// The text ends in a newline, so the split leaves an empty last element.
		// "2\n--from-desktop\nlink\n" gives "2", "--from-desktop", "link" and "", and after both
		// ends are taken off two arguments remain, matching the count.
		if (lines.size() < 2 || !lines.last().isEmpty()) {
			ADD_FAILURE() << "malformed record";
			return {};
		}
		lines.removeLast();
		const int count = lines.takeFirst().toInt();
		// An argument containing a newline would take up two lines and show here as a mismatch.
		EXPECT_EQ(count, lines.size());
		return lines;
	}

	// Any variable a test sets must be listed here, or its value would leak into later tests. The
	// desktop names are cleared because a desktop can have its own mimeapps.list that is consulted
	// first.
	static constexpr const char* kVariables[] = {
		"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "PATH",
		"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"};

	QTemporaryDir root;
	std::map<std::string, std::optional<std::string>> saved;
	QString dataHome;
	QString configHome;
	QString bin;
	QString records;
	QString script;
};

TEST_F(XdgHandlerTest, LinkReachesTheHandlerAsOneArgumentWhateverItHolds)
{
	registerDefault("ed2k-recorder.desktop");
	writeHandlerEntry(dataHome + "/applications/ed2k-recorder.desktop");
	std::unique_ptr<XdgDownloadAgent> agent = XdgDownloadAgent::create();
	ASSERT_NE(agent, nullptr);
	EXPECT_EQ(agent->desktopFile(), dataHome + "/applications/ed2k-recorder.desktop");

	const QString canary = root.filePath("pwned");
	const QString names[] = {
		"plain.mkv",
		"two  spaces and trailing .mkv ",
		"$HOME $(touch " + canary + ") ${PATH}.mkv",
		"`touch " + canary + "`.avi",
		"quote\"double\" and 'single'.mp4",
		"semi;colon; touch " + canary + " ;.rmvb",
		"back\\slash & pipe | star * <in> 100%u%%.wmv",
		"电影 第1集.mkv",
	};
	for (const QString& name : names) {
		SCOPED_TRACE(name.toStdString());
		const QString link = "ed2k://|file|" + name + "|1000|0123456789ABCDEF0123456789ABCDEF|/";
		ASSERT_TRUE(agent->addTask(link));
		// The link must arrive character for character, including double blanks, quotes and
		// "100%u%%". Field codes are expanded in the Exec line, not in the text put in their
		// place. Each record is read before the next link, as every run writes to the same name.
		EXPECT_EQ(nextRecord(), (QStringList{"--from-desktop", link}));
	}
	EXPECT_TRUE(agent->commitTasks());
	EXPECT_FALSE(QFileInfo::exists(canary));
}

TEST_F(XdgHandlerTest, OnlyEd2kLinksAreHandedOver)
{
	registerDefault("recorder.desktop");
	writeHandlerEntry(dataHome + "/applications/recorder.desktop");
	std::unique_ptr<XdgDownloadAgent> agent = XdgDownloadAgent::create();
	ASSERT_NE(agent, nullptr);
	// "--help" could be taken for an option by the handler, and an embedded NUL would cut the
	// argument short in the new process. The NUL is added as a QChar because a plain literal would
	// end there.
	for (const QString& link : {QString("--help"), QString("http://example.invalid/x"),
	                            QString(""), QString("ed2k://a") + QChar(0) + "b"}) {
		EXPECT_FALSE(agent->addTask(link)) << link.toStdString();
	}
	// The scheme is matched without regard to case, but the link is passed on as written.
	ASSERT_TRUE(agent->addTask("ED2K://|file|x.mkv|1|H|/"));
	EXPECT_EQ(nextRecord(), (QStringList{"--from-desktop", "ED2K://|file|x.mkv|1|H|/"}));
}

TEST_F(XdgHandlerTest, FindsTheEntryInEveryDataFolderAndSubfolder)
{
	const QString shared = root.filePath("shared");
	ASSERT_TRUE(QDir().mkpath(shared + "/applications/vendor"));
	// The relative folder is to be ignored and the missing one skipped, leaving the third as the
	// one that counts.
	setenv("XDG_DATA_DIRS", qPrintable("relative/ignored:" + root.filePath("nodata") + ":" + shared), 1);

	writeHandlerEntry(shared + "/applications/vendor/recorder.desktop");
	// A dash in an id can stand for a subfolder, so "vendor-recorder.desktop" is found as
	// vendor/recorder.desktop.
	EXPECT_EQ(XdgDownloadAgent::findDesktopFile("vendor-recorder.desktop"),
	          shared + "/applications/vendor/recorder.desktop");

	// The user's own folder comes first.
	writeHandlerEntry(dataHome + "/applications/vendor-recorder.desktop");
	EXPECT_EQ(XdgDownloadAgent::findDesktopFile("vendor-recorder.desktop"),
	          dataHome + "/applications/vendor-recorder.desktop");

	// The two ids with slashes would lead to files that exist here if they were simply joined to
	// the folder. An id without the suffix, or with nothing before it, is turned down as well.
	for (const QString& id : {QString("missing.desktop"), QString("../applications/vendor-recorder.desktop"),
	                          QString("vendor/recorder.desktop"), QString("recorder"), QString(".desktop")}) {
		EXPECT_TRUE(XdgDownloadAgent::findDesktopFile(id).isEmpty()) << id.toStdString();
	}
}

TEST_F(XdgHandlerTest, DefaultByTheMimeAppsListsWithoutXdgMime)
{
	struct Case {
		const char* what;
		QString group;
		QString value;
		QString expected;
	};
	writeHandlerEntry(dataHome + "/applications/second.desktop");
	// Only second.desktop has an entry on disk. In the first case gone.desktop is therefore passed
	// over and the next id in the list wins; with gone.desktop alone the result is empty.
	const Case cases[] = {
		{"first installed default", "Default Applications", "gone.desktop;second.desktop;",
		 "second.desktop"},
		{"added association", "Added Associations", "second.desktop;", "second.desktop"},
		{"nothing installed", "Default Applications", "gone.desktop", ""},
		{"other scheme only", "Default Applications", "", ""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		registerDefault(c.value, c.group);
		EXPECT_EQ(XdgDownloadAgent::registeredHandlerId(), c.expected);
	}
}

TEST_F(XdgHandlerTest, AsksXdgMimeWhenItIsInstalled)
{
	writeHandlerEntry(dataHome + "/applications/asked.desktop");
	writeExecutable(bin + "/xdg-mime",
	                "#!/bin/sh\n"
	                "[ \"$*\" = 'query default x-scheme-handler/ed2k' ] || exit 2\n"
	                "echo asked.desktop\n");
	EXPECT_EQ(XdgDownloadAgent::registeredHandlerId(), "asked.desktop");
	std::unique_ptr<XdgDownloadAgent> agent = XdgDownloadAgent::create();
	ASSERT_NE(agent, nullptr);
	EXPECT_EQ(agent->desktopFile(), dataHome + "/applications/asked.desktop");

	// xdg-mime's answer counts even when it names nothing.
	registerDefault("asked.desktop");
	// The list now names an installed handler, yet a silent xdg-mime still means no agent: there
	// is no falling back to the list. An answer with path parts is rejected too.
	writeExecutable(bin + "/xdg-mime", "#!/bin/sh\nexit 0\n");
	EXPECT_EQ(XdgDownloadAgent::create(), nullptr);
	writeExecutable(bin + "/xdg-mime", "#!/bin/sh\necho ../../evil.desktop\n");
	EXPECT_TRUE(XdgDownloadAgent::registeredHandlerId().isEmpty());
}

TEST_F(XdgHandlerTest, UnusableEntriesGiveNoAgent)
{
	struct Case {
		const char* what;
		QString text;
	};
	// In the last case the Exec line stands before the main group, so it must not be used even
	// though Type is valid. The broken quoting case opens a quote that is never closed.
	const Case cases[] = {
		{"no Exec", "[Desktop Entry]\nType=Application\nName=x\n"},
		{"empty Exec", "[Desktop Entry]\nType=Application\nExec=\n"},
		{"broken quoting", "[Desktop Entry]\nType=Application\nExec=\"/bin/true %u\n"},
		{"a field code as the program", "[Desktop Entry]\nType=Application\nExec=%u\n"},
		{"hidden", "[Desktop Entry]\nType=Application\nHidden=true\nExec=/bin/true %u\n"},
		{"a link, not an application", "[Desktop Entry]\nType=Link\nExec=/bin/true %u\n"},
		{"Exec in another group", "[Desktop Action x]\nExec=/bin/true %u\n[Desktop Entry]\nType=Application\n"},
	};
	const QString path = dataHome + "/applications/bad.desktop";
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		writeFile(path, c.text);
		EXPECT_EQ(XdgDownloadAgent::fromDesktopFile(path), nullptr);
	}
	EXPECT_EQ(XdgDownloadAgent::fromDesktopFile(root.filePath("missing.desktop")), nullptr);
}

TEST_F(XdgHandlerTest, StringEscapesOfTheEntryAreUndone)
{
	// "\\$" in the file is "\$" after the string escapes: a quoted dollar;
	// "\s" is a blank before the quoting rules, so it splits.
	const QString path = dataHome + "/applications/escaped.desktop";
	// C++ escaping comes on top: the file holds "cost\\$5" and a\sb. The first ends as the single
	// argument cost$5, the second as the two arguments a and b.
	writeFile(path, "[Desktop Entry]\nType=Application\n"
	                "Exec=\"" + script + "\" \"cost\\\\$5\" a\\sb %u\n");
	std::unique_ptr<XdgDownloadAgent> agent = XdgDownloadAgent::fromDesktopFile(path);
	ASSERT_NE(agent, nullptr);
	ASSERT_TRUE(agent->addTask("ed2k://x"));
	EXPECT_EQ(nextRecord(), (QStringList{"cost$5", "a", "b", "ed2k://x"}));
}

TEST_F(XdgHandlerTest, MissingProgramFailsTheTask)
{
	const QString path = dataHome + "/applications/gone.desktop";
	writeFile(path, "[Desktop Entry]\nType=Application\nExec=" + root.filePath("no-such-program") + " %u\n");
	std::unique_ptr<XdgDownloadAgent> agent = XdgDownloadAgent::fromDesktopFile(path);
	// A missing program does not stop the agent from being created; it shows only when a link is
	// handed over.
	ASSERT_NE(agent, nullptr);
	EXPECT_FALSE(agent->addTask("ed2k://x"));
}

TEST_F(XdgHandlerTest, NoHandlerRegisteredMeansNoAgentAndTheMessage)
{
	EXPECT_TRUE(XdgDownloadAgent::registeredHandlerId().isEmpty());
	// create() returns null here, and storing null is the same as having no agent, so the result
	// can be passed on unchecked.
	setDownloadAgent(XdgDownloadAgent::create());
	EXPECT_EQ(downloadAgent(), nullptr);

	MessageRecorder user;
	downloadLinks({"ed2k://|file|x.mkv|1|H|/"});
	ASSERT_EQ(user.messages.size(), 1u);
	EXPECT_EQ(user.messages[0].text, "请安装迅雷再下载。");
	// Registered but not installed is the same.
	registerDefault("missing.desktop");
	EXPECT_EQ(XdgDownloadAgent::create(), nullptr);
}

TEST_F(XdgHandlerTest, RegisteredHandlerReceivesTheResultTreesDownloads)
{
	registerDefault("recorder.desktop");
	// %U accepts a list of links, but one link must still give one argument. This entry leaves out
	// --from-desktop, so the record holds the link alone.
	writeHandlerEntry(dataHome + "/applications/recorder.desktop", " %U");
	setDownloadAgent(XdgDownloadAgent::create());
	ASSERT_NE(downloadAgent(), nullptr);

	MessageRecorder user;
	const QString link = "ed2k://|file|it's \"$1\".mkv|1|H|/";
	downloadLinks({link});
	EXPECT_EQ(nextRecord(), QStringList{link});
	EXPECT_TRUE(user.messages.empty());
	// This fixture's TearDown does not clear the process-wide agent, so the test does it itself to
	// keep later tests from inheriting it.
	setDownloadAgent(nullptr);
}

} // namespace
