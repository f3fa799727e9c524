/*
 * Checks the start-up decisions of the program: whether it starts hidden, whether it is the first
 * copy, and what a refused copy tells the user. The lock tests point XDG_RUNTIME_DIR at a
 * temporary folder before any lock is made, then hold the lock in this process or in a forked
 * child. The message tests first replace the notifier with a recorder, then let the real box open
 * and answer it from a timer.
 */
#include "SingleInstance.h"

#include "platform/InstanceLock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace {

TEST(StartHiddenFromArguments, OnlyTheExactWordCounts)
{
	// The match is on a whole argument, with case, at any position; an empty list is not hidden.
	struct Case {
		QStringList arguments;
		bool hidden;
	} cases[] = {
		{{"/opt/q/Quillmoor"}, false},
		{{"/opt/q/Quillmoor", "-auto"}, true},
		{{"/opt/q/Quillmoor", "-launch", "-auto"}, true},
		{{"/opt/q/Quillmoor", "-auto", "-launch"}, true},
		{{"-auto"}, true}, // the program path counts as an argument too
		{{"/opt/q/Quillmoor", "-launch"}, false},
		{{"/opt/q/Quillmoor", "-AUTO"}, false},
		{{"/opt/q/Quillmoor", "-Auto"}, false},
		{{"/opt/q/Quillmoor", "--auto"}, false},
		{{"/opt/q/Quillmoor", "-auto=1"}, false},
		{{"/opt/q/Quillmoor", "-auto "}, false},
		{{"/opt/q/Quillmoor", "auto"}, false},
		{{"/opt/q/Quillmoor", "/auto"}, false},
		{{"/opt/q/Quillmoor", "-autostart"}, false},
		{{}, false},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(startHiddenFromArguments(c.arguments), c.hidden) << c.arguments.join(' ').toStdString();
	}
}

// Every test gets its own runtime folder, so a real copy's lock is never met.
class SingleInstanceTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_runtime.isValid());
		if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
			m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
		}
		qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
	}
	void TearDown() override
	{
		// The optional tells a variable that was unset from one set to an empty value, so each is
		// restored as it was.
		if (m_oldRuntime) {
			qputenv("XDG_RUNTIME_DIR", *m_oldRuntime);
		} else {
			qunsetenv("XDG_RUNTIME_DIR");
		}
		// The notifier a test installs refers to that test's local variables, and the box test
		// needs none installed.
		setAlreadyRunningNotifier(nullptr);
	}
	QTemporaryDir m_runtime;
	std::optional<QByteArray> m_oldRuntime;
};

TEST_F(SingleInstanceTest, SecondCopyIsRefusedUntilTheFirstEnds)
{
	// Held in an optional so that reset() can end the first copy in mid-test.
	std::optional<SingleInstance> first;
	first.emplace();
	ASSERT_TRUE(first->isFirst());
	{
		SingleInstance second;
		EXPECT_FALSE(second.isFirst());
		SingleInstance otherName(QStringLiteral("SomethingElse"));
		EXPECT_TRUE(otherName.isFirst());
	}
	EXPECT_TRUE(first->isFirst()) << "a refused copy must not take the lock away";
	first.reset();
	SingleInstance next;
	EXPECT_TRUE(next.isFirst());
}

TEST_F(SingleInstanceTest, KilledCopyLeavesNoStaleLock)
{
	// The child holds the same lock as a running copy would.
	platform::InstanceLock childLock("Quillmoor");
	int ready[2];
	ASSERT_EQ(pipe(ready), 0);
	// The parent never calls TryLock on its own childLock, so only the child holds the lock.
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		const char byte = childLock.TryLock() ? 1 : 0;
		if (write(ready[1], &byte, 1) != 1 || byte == 0) {
			// Leaves without running the exit handlers and test code copied from the parent.
			_exit(1);
		}
		for (;;) {
			pause();
		}
	}
	// With the parent's write end closed, a child that dies early ends the wait at once; otherwise
	// poll would take its full ten seconds.
	close(ready[1]);
	pollfd p{ready[0], POLLIN, 0};
	char byte = 0;
	const bool childLocked = poll(&p, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1 && byte == 1;
	close(ready[0]);
	if (!childLocked) {
		// FAIL returns from the test, so the child, which may be pausing forever, is ended and
		// reaped first.
		kill(child, SIGKILL);
		waitpid(child, nullptr, 0);
		FAIL() << "the child did not take the lock";
	}
	{
		SingleInstance whileAlive;
		EXPECT_FALSE(whileAlive.isFirst());
	}
	ASSERT_EQ(kill(child, SIGKILL), 0);
	// kill only sends the signal. Once waitpid returns the child has ended, and its lock with it.
	ASSERT_EQ(waitpid(child, nullptr, 0), child);

	SingleInstance afterKill;
	EXPECT_TRUE(afterKill.isFirst());
}

TEST_F(SingleInstanceTest, NotifierReceivesTheTextAndCaption)
{
	QStringList calls;
	// Both strings go into one flat list, so a second call would show as four entries.
	setAlreadyRunningNotifier([&](const QString& text, const QString& caption) { calls << text << caption; });
	showAlreadyRunningMessage();
	EXPECT_EQ(calls, (QStringList{QString::fromUtf8("程序已经在运行"), QString::fromUtf8("提示")}));
}

// The real box: no owner, one OK button in Chinese, the texts; answered
// from a timer.
TEST_F(SingleInstanceTest, BoxHasNoOwnerAndOnlyOk)
{
	QString title, text;
	// Starting values that fail the checks below if the box is never found.
	bool hasParent = true;
	int buttons = -1;
	QString okText;
	int attempts = 0;
	QTimer finder;
	QObject::connect(&finder, &QTimer::timeout, [&] {
		++attempts;
		for (QWidget* widget : QApplication::topLevelWidgets()) {
			auto* box = qobject_cast<QMessageBox*>(widget);
			if (box == nullptr || !box->isVisible()) {
				continue;
			}
			title = box->windowTitle();
			text = box->text();
			hasParent = box->parentWidget() != nullptr;
			buttons = box->buttons().size();
			okText = box->button(QMessageBox::Ok)->text();
			box->button(QMessageBox::Ok)->click();
			finder.stop();
			return;
		}
		// At 10 ms a tick this is about five seconds.
		if (attempts > 500) { // give up rather than hang the run
			finder.stop();
			for (QWidget* widget : QApplication::topLevelWidgets()) {
				if (auto* box = qobject_cast<QMessageBox*>(widget)) {
					box->done(0);
				}
			}
		}
	});
	// Must start before the call below, which blocks until the box is closed; the box's own event
	// loop runs the timer.
	finder.start(10);
	showAlreadyRunningMessage();
	EXPECT_EQ(title, QString::fromUtf8("提示"));
	EXPECT_EQ(text, QString::fromUtf8("程序已经在运行"));
	EXPECT_FALSE(hasParent);
	EXPECT_EQ(buttons, 1);
	// No translation is installed yet when the box shows; it speaks Chinese
	// all the same.
	EXPECT_EQ(okText, QString::fromUtf8("确定"));
}

} // namespace
