/*
 * Checks that platform::InstanceLock gives a named lock to one holder at a time, and that the lock
 * ends when its holder releases it, is destroyed or dies with its process. The fixture points
 * XDG_RUNTIME_DIR at a fresh folder, so the lock files of its tests land there; the path test sets
 * the variable itself for each case. Two tests need a second process, one forked and one spawned,
 * and wait through ReadByte for a byte on a pipe before they judge the lock.
 */
#include "platform/InstanceLock.h"

#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

extern char** environ;

using platform::InstanceLock;
using testsupport::ScopedEnv;

namespace {

// A private runtime folder, so the test never meets a real copy's lock.
class InstanceLockTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// mkdtemp writes the final name over the X characters, so this has to be a writable array
		// and not a pointer to a literal.
		char pattern[] = "/tmp/quill-lock-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		m_folder = pattern;
		m_env.emplace("XDG_RUNTIME_DIR", m_folder);
	}
	void TearDown() override
	{
		// The override ends before the folder it names is deleted.
		m_env.reset();
		std::string command = "rm -rf '" + m_folder + "'";
		ASSERT_EQ(system(command.c_str()), 0);
	}
	std::string m_folder;
	std::optional<ScopedEnv> m_env;
};

// Waits up to 10 s for one byte from fd.
bool ReadByte(int fd)
{
	// A timeout makes poll return 0. Once every write end is closed poll reports the pipe as ready
	// and read returns 0, so a writer that died early gives false as well.
	pollfd p{fd, POLLIN, 0};
	char byte = 0;
	return poll(&p, 1, 10000) == 1 && read(fd, &byte, 1) == 1;
}

TEST(InstanceLockPath, FollowsRuntimeFolderOrFallsBackPerUser)
{
	const std::string uid = std::to_string(getuid());
	// An empty optional stands for an unset variable, which is a different case from one set to an
	// empty string. Both, and a relative path, lead to the per-user name in /tmp: for user id 1000
	// that is /tmp/Quillmoor-1000.lock. Names that are empty, "." or "..", or that contain a slash
	// give an empty path.
	struct Case {
		std::optional<std::string> runtime;
		std::string name;
		std::string expected;
	} cases[] = {
		{std::string("/run/user/5"), "Quillmoor", "/run/user/5/Quillmoor.lock"},
		{std::string("/run/user/5/"), "Quillmoor", "/run/user/5/Quillmoor.lock"},
		{std::nullopt, "Quillmoor", "/tmp/Quillmoor-" + uid + ".lock"},
		{std::string(""), "Quillmoor", "/tmp/Quillmoor-" + uid + ".lock"},
		{std::string("relative/run"), "Quillmoor", "/tmp/Quillmoor-" + uid + ".lock"},
		{std::string("/run/user/5"), "", ""},
		{std::string("/run/user/5"), ".", ""},
		{std::string("/run/user/5"), "..", ""},
		{std::string("/run/user/5"), "../etc/x", ""},
		{std::string("/run/user/5"), "a/b", ""},
	};
	for (const Case& c : cases) {
		ScopedEnv env("XDG_RUNTIME_DIR", c.runtime);
		EXPECT_EQ(InstanceLock::LockFilePath(c.name), c.expected) << c.runtime.value_or("(unset)") << " " << c.name;
	}
}

TEST_F(InstanceLockTest, RefusedNameNeverLocks)
{
	// The slash makes this a refused name, so there is no path to lock, although the runtime
	// folder itself is usable.
	InstanceLock lock("../escape");
	EXPECT_FALSE(lock.TryLock());
	EXPECT_FALSE(lock.IsHeld());
}

TEST_F(InstanceLockTest, SecondHolderFailsUntilFirstLetsGo)
{
	InstanceLock first("Quillmoor");
	ASSERT_TRUE(first.TryLock());
	EXPECT_EQ(first.Path(), m_folder + "/Quillmoor.lock");
	EXPECT_TRUE(first.TryLock()) << "holding already counts as holding";
	{
		// Both objects live in the same process, so the exclusion must work between holders and
		// not just between processes.
		InstanceLock second("Quillmoor");
		EXPECT_FALSE(second.TryLock());
		EXPECT_FALSE(second.IsHeld());
		InstanceLock other("Other");
		EXPECT_TRUE(other.TryLock()) << "locks of other names are independent";
	}
	first.Release();
	EXPECT_FALSE(first.IsHeld());
	InstanceLock third("Quillmoor");
	EXPECT_TRUE(third.TryLock());
}

TEST_F(InstanceLockTest, DestroyedHolderLetsGo)
{
	{
		InstanceLock first("Quillmoor");
		ASSERT_TRUE(first.TryLock());
	}
	InstanceLock next("Quillmoor");
	EXPECT_TRUE(next.TryLock());
}

TEST_F(InstanceLockTest, KilledHolderLeavesNoStaleLock)
{
	// Built before the fork, since constructing it may allocate memory and the child is to make
	// nothing but system calls. The parent never calls TryLock on its own copy.
	InstanceLock childLock("Quillmoor");
	int ready[2];
	ASSERT_EQ(pipe(ready), 0);
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		// Only system calls from here on.
		const char byte = childLock.TryLock() ? 1 : 0;
		if (write(ready[1], &byte, 1) != 1 || byte == 0) {
			_exit(1);
		}
		for (;;) {
			pause();
		}
	}
	// The child now has the only write end, so if it ends without writing, the read below returns
	// at once and does not wait out the 10 s.
	close(ready[1]);
	ASSERT_TRUE(ReadByte(ready[0])) << "the child did not take the lock";
	close(ready[0]);

	InstanceLock whileAlive("Quillmoor");
	EXPECT_FALSE(whileAlive.TryLock());

	ASSERT_EQ(kill(child, SIGKILL), 0);
	int status = 0;
	// kill only sends the signal. Waiting for the child makes sure that its descriptors are closed
	// before the next attempt to lock, and the status shows that it died by the signal and did not
	// exit by itself.
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFSIGNALED(status));

	InstanceLock afterKill("Quillmoor");
	EXPECT_TRUE(afterKill.TryLock());
}

// A program started while we hold the lock must not keep it after we let go
// (the update program restarts us while it still runs). posix_spawn returns
// once the child's exec has begun, before the kernel has closed the
// descriptors marked close-on-exec; the started program's first word comes
// only after that.
TEST_F(InstanceLockTest, StartedProgramDoesNotInheritTheLock)
{
	InstanceLock holder("Quillmoor");
	ASSERT_TRUE(holder.TryLock());
	int running[2];
	// Neither end survives exec in the started program. The copy that dup2 makes on standard
	// output does, because dup2 does not pass the close-on-exec flag on.
	ASSERT_EQ(pipe2(running, O_CLOEXEC), 0);
	posix_spawn_file_actions_t actions;
	ASSERT_EQ(posix_spawn_file_actions_init(&actions), 0);
	ASSERT_EQ(posix_spawn_file_actions_adddup2(&actions, running[1], STDOUT_FILENO), 0);
	pid_t child = 0;
	char program[] = "/bin/sh";
	char option[] = "-c";
	// The echo is the first word that the test waits for. exec then turns the shell into sleep
	// under the same process id, so the kill at the end reaches it, and 30 s keeps it alive while
	// the lock is tried.
	char script[] = "echo running; exec sleep 30";
	char* argv[] = {program, option, script, nullptr};
	ASSERT_EQ(posix_spawn(&child, program, &actions, nullptr, argv, environ), 0);
	posix_spawn_file_actions_destroy(&actions);
	close(running[1]);
	EXPECT_TRUE(ReadByte(running[0])) << "the started program did not run";
	close(running[0]);
	// The started program is still running here, so a descriptor it had inherited would keep the
	// lock taken.
	holder.Release();

	InstanceLock next("Quillmoor");
	EXPECT_TRUE(next.TryLock()) << "the started program holds the lock";

	kill(child, SIGKILL);
	waitpid(child, nullptr, 0);
}

TEST_F(InstanceLockTest, RefusesLockFileThatIsNotOurs)
{
	const std::string path = m_folder + "/Quillmoor.lock";
	const std::string target = m_folder + "/victim";
	struct Case {
		const char* what;
		bool rootOnly;
		// Puts the obstacle at path. Only the symbolic link uses target. The ASSERT macros return
		// from the lambda alone, not from the test.
		void (*plant)(const std::string& path, const std::string& target);
	} cases[] = {
		{"symbolic link",
		 false,
		 [](const std::string& p, const std::string& t) { ASSERT_EQ(symlink(t.c_str(), p.c_str()), 0); }},
		{"folder", false, [](const std::string& p, const std::string&) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
		{"another user's file",
		 true,
		 [](const std::string& p, const std::string&) {
			 const int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0600);
			 ASSERT_GE(fd, 0);
			 close(fd);
			 // Any id other than our own will do; the file need not belong to an existing account.
			 ASSERT_EQ(chown(p.c_str(), geteuid() + 4242, getegid()), 0);
		 }},
	};
	for (const Case& c : cases) {
		// Giving a file to another user takes root's rights, so this case is left out for ordinary
		// users.
		if (c.rootOnly && geteuid() != 0) {
			continue;
		}
		SCOPED_TRACE(c.what);
		// Each case starts with four bytes in the target. The size check after TryLock would
		// notice if the file had been truncated or extended through the link.
		const int fd = open(target.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(write(fd, "keep", 4), 4);
		close(fd);
		c.plant(path, target);

		InstanceLock lock("Quillmoor");
		EXPECT_FALSE(lock.TryLock());

		struct stat st {};
		ASSERT_EQ(stat(target.c_str(), &st), 0);
		EXPECT_EQ(st.st_size, 4) << "the planted target was changed";
		// One of these two calls fails in each case: unlink removes the link or file, rmdir the
		// folder. The path is then free for the next case.
		unlink(path.c_str());
		rmdir(path.c_str());
	}
}

} // namespace
