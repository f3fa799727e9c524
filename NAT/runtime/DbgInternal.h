#ifndef NAT_RUNTIME_DBGINTERNAL_H
#define NAT_RUNTIME_DBGINTERNAL_H

// Shared state of the logging library, between its front end (DbgTool.cpp),
// its writer thread (DbgWriter.cpp) and its settings (DbgConfig.cpp). Not
// for other users.
//
// Everything here is constant-initialised and has no destructor, so nothing
// of it is torn down by static destruction while a writer may still run.
// Lock order: the queue lock and the module-list lock are taken one at a
// time, never nested.

#include "DbgTool.h"
#include "MsgQueue.h"
#include "SyncLib.h"

#include <atomic>
#include <cstdint>

enum DbgCategoryIndex : uint8_t {
	DBG_CATEGORY_STDOUT = 0,
	DBG_CATEGORY_IDEDEBUG = 1,
	DBG_CATEGORY_FILE = 2,
	DBG_CATEGORY_NET = 3,
	DBG_CATEGORY_COUNT = 4,
};

struct DbgCategory {
	uint8_t index;
	std::atomic<uint8_t> threshold;
};

// In the order of the settings: ftms, ftus, flevel, fmodule, ffile, fline,
// ffunciton, fthreadId.
enum DbgFormatIndex : uint8_t {
	DBG_FORMAT_MS = 0,
	DBG_FORMAT_US,
	DBG_FORMAT_LEVEL,
	DBG_FORMAT_MODULE,
	DBG_FORMAT_FILE,
	DBG_FORMAT_LINE,
	DBG_FORMAT_FUNCTION,
	DBG_FORMAT_THREAD_ID,
	DBG_FORMAT_COUNT,
};

struct DbgFileSink;

struct DbgConfig {
	std::atomic<uint64_t> queryInterval;
	std::atomic<uint8_t> format[DBG_FORMAT_COUNT];
	DbgCategory categories[DBG_CATEGORY_COUNT];
	DbgFileSink* commonSink; // touched by the writer only while running
	MsgQueue queue;
	SyncMutex* queueLock;
	SyncThread* writer;
	SyncMutex* moduleLock;
	SyncSemaphore* wake;       // initial 0, maximum 1
	SyncSemaphore* writerDone; // released once the writer has drained and ends
	int64_t lastSettingsTime;
	int64_t lastFlushTime;
	DbgModule* ownModule;
	DbgModule* modules; // newest first
	std::atomic<bool> exiting; // process exit: no more file records
};

extern DbgConfig g_dbg;

constexpr uint16_t DBG_RECORD_TEXT = 0;
constexpr uint16_t DBG_RECORD_DUMP = 1;

// Head of one queued record; the body follows it in the same MSGM buffer.
struct DbgLogRecord {
	DbgModule* module;
	uint16_t level;
	uint16_t kind;
	uint32_t length;       // text: characters with the zero; dump: data bytes
	uint32_t headerLength; // dump: characters of the header
	char* Body() { return reinterpret_cast<char*>(this + 1); }
};

// Registry subkeys of the settings.
constexpr const char* DBG_KEY_LOG = "Log";
constexpr const char* DBG_KEY_FORMAT = "Log\\Format";
constexpr const char* DBG_KEY_FILE = "Log\\Category\\File";
constexpr const char* DBG_KEY_MODULE = "Log\\Module\\";

inline uint8_t DbgThreshold(DbgCategoryIndex index)
{
	return g_dbg.categories[index].threshold.load(std::memory_order_relaxed);
}

#endif
