#ifndef TESTS_CLIENT_NOBLOCKGUARD_H
#define TESTS_CLIENT_NOBLOCKGUARD_H

// expectNoBlockOn: runs `read` and fails, instead of hanging, when it blocks
// on the FIFO: after a while a writer comes and goes, which lets a blocked
// reader end.

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

template <typename Read> void expectNoBlockOn(const QString& fifoPath, Read read)
{
	std::mutex mutex;
	std::condition_variable done;
	bool finished = false;
	std::atomic<bool> unblocked{false};
	std::thread guard([&] {
		std::unique_lock<std::mutex> lock(mutex);
		if (!done.wait_for(lock, std::chrono::seconds(20), [&] { return finished; })) {
			unblocked = true;
			const int fd = ::open(QFile::encodeName(fifoPath).constData(), O_WRONLY);
			if (fd >= 0) {
				::close(fd);
			}
		}
	});
	read();
	{
		std::lock_guard<std::mutex> lock(mutex);
		finished = true;
	}
	done.notify_one();
	guard.join();
	EXPECT_FALSE(unblocked) << "blocked on the FIFO " << qPrintable(fifoPath);
}

#endif
