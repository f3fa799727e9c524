/*
 * Front end of the logging library: starts and stops it, hands out modules and turns log calls
 * into records. A call passes the level checks, then the remote limit, and is formatted on the
 * calling thread. From there it goes to the queue for the writer thread, to standard output
 * directly, or to both, as the two thresholds say. Start, stop and exit drain run under
 * g_lifeLock, the module list is changed under moduleLock, and the queue is filled under
 * queueLock. Log calls themselves check only the start count, without the life lock.
 */
#include "DbgTool.h"

#include "DbgConfig.h"
#include "DbgFormat.h"
#include "DbgInternal.h"
#include "DbgRemoteLimit.h"
#include "DbgWriter.h"
#include "PathUtil.h"
#include "Registry.h"
#include "TimeUtil.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

DbgConfig g_dbg;

namespace {

// -1 while stopped, else the successful DBGTOOL_Init calls not yet matched.
std::atomic<int32_t> g_startCount{-1};
// Serialises start and stop against each other and against the exit drain.
pthread_mutex_t g_lifeLock = PTHREAD_MUTEX_INITIALIZER;
// Survives stop and restart, so the exit handler is registered once per process.
bool g_exitHookInstalled = false;
// The process whose writer thread this is; a forked child has none.
pid_t g_writerProcess = 0;

constexpr uint32_t kExitDrainMs = 2000;
// As wide as the hh:mm:ss: that opens a prefix.
constexpr size_t kStdoutIndent = 9;
constexpr size_t kDumpHeaderSize = 256;

// Holds g_lifeLock for a scope, so early returns release it too. The mutex is not recursive:
// functions called inside the scope must not make another guard.
class LifeGuard {
public:
	LifeGuard() { pthread_mutex_lock(&g_lifeLock); }
	~LifeGuard() { pthread_mutex_unlock(&g_lifeLock); }
};

bool Running()
{
	// Pairs with the release store in StartupLocked: a thread that sees 0 or more also sees the
	// state set up before it.
	return g_startCount.load(std::memory_order_acquire) >= 0;
}

int64_t NowSeconds()
{
	TimeOfDay now{};
	TIME_GetTimeOfDay(&now);
	return now.seconds;
}

// Overwrites pointers without freeing what they point to, so it may run only while the library is
// stopped.
void ResetConfig()
{
	g_dbg.queryInterval.store(0);
	for (auto& flag : g_dbg.format) {
		flag.store(0);
	}
	for (uint8_t i = 0; i < DBG_CATEGORY_COUNT; ++i) {
		g_dbg.categories[i].index = i;
		g_dbg.categories[i].threshold.store(0);
	}
	g_dbg.commonSink = nullptr;
	MSGQ_Init(&g_dbg.queue);
	g_dbg.queueLock = nullptr;
	g_dbg.writer = nullptr;
	g_dbg.moduleLock = nullptr;
	g_dbg.wake = nullptr;
	g_dbg.writerDone = nullptr;
	g_dbg.lastSettingsTime = 0;
	g_dbg.lastFlushTime = 0;
	g_dbg.ownModule = nullptr;
	g_dbg.modules = nullptr;
	g_dbg.exiting.store(false);
}

// A zeroed module with its settings read, linked at the head of the list.
DbgModule* NewModuleLocked(const char* name)
{
	DbgModule* module = static_cast<DbgModule*>(std::calloc(1, sizeof(DbgModule)));
	if (!module) {
		return nullptr;
	}
	STR_CopyN(module->name, sizeof(module->name), name);
	module->refCount.store(1);
	module->next = g_dbg.modules;
	g_dbg.modules = module;
	DbgReadModuleConfig(module);
	return module;
}

// Frees everything the start made; the library is stopped afterwards.
void ReleaseAll()
{
	DbgFreeSink(g_dbg.commonSink);
	g_dbg.commonSink = nullptr;
	DbgModule* module = g_dbg.modules;
	while (module) {
		// The link has to be read before the module that holds it is freed.
		DbgModule* next = module->next;
		DbgFreeSink(module->ownSink);
		std::free(module);
		module = next;
	}
	g_dbg.modules = nullptr;
	g_dbg.ownModule = nullptr;
	MSGQ_Clear(&g_dbg.queue);
	SYNC_DeleteMutex(g_dbg.queueLock);
	SYNC_DeleteMutex(g_dbg.moduleLock);
	SYNC_DeleteSemaphore(g_dbg.wake);
	SYNC_DeleteSemaphore(g_dbg.writerDone);
	g_dbg.queueLock = nullptr;
	g_dbg.moduleLock = nullptr;
	g_dbg.wake = nullptr;
	g_dbg.writerDone = nullptr;
}

void StopWriter()
{
	if (!g_dbg.writer) {
		return;
	}
	if (g_writerProcess != getpid()) {
		g_dbg.writer = nullptr; // a forked child cannot join its parent's thread
		return;
	}
	// The stop flag is set before the wake, so that a writer woken by it finds the flag.
	SYNC_SetThreadStop(g_dbg.writer);
	SYNC_ReleaseSemaphore(g_dbg.wake, 1);
	SYNC_DestroyThread(g_dbg.writer, 1);
	g_dbg.writer = nullptr;
}

// At process exit: the writer drains the queue and closes the files, within a
// time bound. Afterwards records go to standard output only. The state is
// never freed, so a writer that misses the bound cannot meet freed memory.
void DrainAtExit()
{
	LifeGuard life;
	if (!Running() || g_dbg.exiting.load()) {
		return;
	}
	// Set before the writer is told to stop, so Enqueue turns new records away and the queue can
	// run empty.
	g_dbg.exiting.store(true);
	if (!g_dbg.writer || g_writerProcess != getpid()) {
		return;
	}
	SYNC_SetThreadStop(g_dbg.writer);
	SYNC_ReleaseSemaphore(g_dbg.wake, 1);
	// 0 means the writer reported its end within 2000 ms and can be joined. Otherwise the thread
	// and its handle are left alone, and the exit goes on.
	if (SYNC_WaitSemaphore(g_dbg.writerDone, kExitDrainMs) == 0) {
		SYNC_DestroyThread(g_dbg.writer, 1);
		g_dbg.writer = nullptr;
	}
}

// Needs g_lifeLock held. Only the first start builds the state; each successful call adds one to
// the count.
bool StartupLocked()
{
	if (g_startCount.load() < 0) {
		if (!g_exitHookInstalled) {
			// atexit returns 0 on success; after a failure the next start tries again.
			g_exitHookInstalled = std::atexit(DrainAtExit) == 0;
		}
		ResetConfig();
		DbgRemoteReset();
		DbgReadConfig();
		if (g_dbg.commonSink) {
			uint32_t index = 0;
			// Read here and not in DbgReadFileConfig, so reading the settings again while running
			// leaves the sink's index alone. A missing value is not written back.
			if (REG_GetDword(DBG_KEY_FILE, "bakIndex", &index)) {
				g_dbg.commonSink->bakIndex = uint16_t(index);
			}
		}
		// Locks and semaphores must exist before the writer thread does. With a maximum of 1,
		// several releases can merge into one wake, so wakes do not count records.
		g_dbg.wake = SYNC_CreateSemaphore(0, 1);
		g_dbg.writerDone = SYNC_CreateSemaphore(0, 1);
		g_dbg.moduleLock = SYNC_CreateMutex();
		g_dbg.queueLock = SYNC_CreateMutex();
		bool ok = g_dbg.wake && g_dbg.writerDone && g_dbg.moduleLock && g_dbg.queueLock;
		if (ok) {
			g_dbg.writer = SYNC_CreateThread(DbgWriterThread, nullptr);
			g_writerProcess = getpid();
			ok = g_dbg.writer != nullptr;
		}
		if (ok) {
			g_dbg.lastSettingsTime = g_dbg.lastFlushTime = NowSeconds();
			SYNC_LockMutex(g_dbg.moduleLock);
			g_dbg.ownModule = NewModuleLocked("DbgTool");
			SYNC_UnlockMutex(g_dbg.moduleLock);
			ok = g_dbg.ownModule != nullptr;
		}
		if (!ok) {
			// The writer may already run when the own module fails, so it has to end before its
			// state is freed. The count is still -1, and the next call starts afresh.
			StopWriter();
			ReleaseAll();
			return false;
		}
		// Published last, because from here on log calls accept records. The addition below then
		// makes the first start count 1.
		g_startCount.store(0, std::memory_order_release);
	}
	g_startCount.fetch_add(1);
	return true;
}

void ShutdownLocked()
{
	const int32_t count = g_startCount.load();
	if (count < 0) {
		return;
	}
	// With a count of 2, fetch_sub returns 2 and 1 remains, so the library keeps running. With a
	// count of 1 nothing remains and the stop goes on.
	if (count > 0 && g_startCount.fetch_sub(1) - 1 > 0) {
		return;
	}
	// Comes before the writer is stopped, so new log calls are refused while it drains.
	g_startCount.store(-1, std::memory_order_release);
	if (g_dbg.exiting.load()) {
		return; // after the exit drain the state is left as it is
	}
	// The writer first drains what was logged before the stop, into files
	// its first check may only now be opening.
	StopWriter();
	for (auto& category : g_dbg.categories) {
		category.threshold.store(0);
	}
	ReleaseAll();
}

bool Passes(const DbgModule* module, uint32_t level)
{
	// Running is tested before the module's fields, since a stop frees the modules. The level must
	// be within the module's own and within at least one threshold: with a module level of 4 and
	// thresholds of 9, level 4 passes and 5 does not.
	if (!module || !Running() || level > module->level.load(std::memory_order_relaxed) ||
		module->refCount.load(std::memory_order_relaxed) == 0) {
		return false;
	}
	return level <= DbgThreshold(DBG_CATEGORY_FILE) || level <= DbgThreshold(DBG_CATEGORY_STDOUT);
}

// Appends one record to the queue and wakes the writer; a record that cannot
// be allocated is dropped.
void Enqueue(DbgModule* module, uint32_t level, uint16_t kind, const void* head, size_t headLength,
	const void* data, size_t dataLength)
{
	if (g_dbg.exiting.load()) {
		return;
	}
	const size_t size = sizeof(DbgLogRecord) + headLength + dataLength;
	// Checked in size_t, before the size is narrowed for the allocation.
	if (size > MSGM_MAX_PAYLOAD) {
		return;
	}
	DbgLogRecord* record = static_cast<DbgLogRecord*>(MSGM_Alloc(uint32_t(size)));
	if (!record) {
		return;
	}
	// The record borrows the module without counting a reference. This holds because a module is
	// freed only in ReleaseAll, after the writer has stopped.
	record->module = module;
	record->level = uint16_t(level);
	record->kind = kind;
	if (kind == DBG_RECORD_TEXT) {
		// A text comes with its closing zero counted, so "abc" gives 4. A dump header comes
		// without one, and its length is kept apart from that of the data behind it.
		record->length = uint32_t(headLength);
	} else {
		record->length = uint32_t(dataLength);
		record->headerLength = uint32_t(headLength);
	}
	std::memcpy(record->Body(), head, headLength);
	if (dataLength) {
		std::memcpy(record->Body() + headLength, data, dataLength);
	}
	SYNC_LockMutex(g_dbg.queueLock);
	// From here the record belongs to the queue and must not be touched once the lock is released.
	MSGQ_Push(&g_dbg.queue, record);
	SYNC_ReleaseSemaphore(g_dbg.wake, 1);
	SYNC_UnlockMutex(g_dbg.queueLock);
}

void WriteStdout(const std::string& text)
{
	// One lock around write and flush keeps a record whole when several threads print; the
	// unlocked calls rely on it.
	flockfile(stdout);
	fwrite_unlocked(text.data(), 1, text.size(), stdout);
	fflush_unlocked(stdout);
	funlockfile(stdout);
}

int64_t NowMs()
{
	TimeOfDay now{};
	TIME_GetTimeOfDay(&now);
	return now.seconds * 1000 + now.microseconds / 1000;
}

void WriteText(DbgModule* module, uint32_t level, bool withLocation, const char* file, int32_t line, const char* func,
	const char* format, va_list args);

void WriteLine(DbgModule* module, uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Goes straight to WriteText, past the remote limit. Through LogText the notice would itself be
// counted and could be left out.
void WriteLine(DbgModule* module, uint32_t level, const char* format, ...)
{
	va_list args;
	va_start(args, format);
	WriteText(module, level, false, nullptr, 0, nullptr, format, args);
	va_end(args);
}

// Records caused by the network pass the rate limit of their site; what it
// left out of the site before is told first.
bool PassesRemoteLimit(DbgModule* module, uint32_t level, const void* site, int32_t line)
{
	if (!DBGTOOL_InRemoteInput()) {
		return true;
	}
	uint64_t leftOut = 0;
	if (!DbgRemoteAdmit(site, line, NowMs(), &leftOut)) {
		return false;
	}
	if (leftOut > 0) {
		// Uses the level of the record just admitted, which has already passed the thresholds.
		WriteLine(module, level, "%llu more lines of this kind were left out", (unsigned long long)leftOut);
	}
	return true;
}

void LogText(DbgModule* module, uint32_t level, bool withLocation, const char* file, int32_t line,
	const char* func, const char* format, va_list args)
{
	// The level check comes first, so records that would not be written use up nothing of their
	// site's allowance. Without a file, the address of the format text stands for the site.
	if (!Passes(module, level) || !PassesRemoteLimit(module, level, file ? file : format, line)) {
		return;
	}
	WriteText(module, level, withLocation, file, line, func, format, args);
}

void WriteText(DbgModule* module, uint32_t level, bool withLocation, const char* file, int32_t line, const char* func,
	const char* format, va_list args)
{
	char text[DBG_LINE_SIZE];
	size_t length = DbgBuildPrefix(text, sizeof(text), module, level, withLocation, file, line, func);
	if (format && length + 1 < sizeof(text)) {
		// The arguments are read once and the finished text serves both outputs, as a va_list
		// cannot be walked twice without a copy.
		const int n = std::vsnprintf(text + length, sizeof(text) - length, format, args);
		if (n > 0) {
			// Counts what fitted: with 100 bytes left and n = 150, length grows by 99 and leaves
			// room for the zero.
			length += size_t(n) < sizeof(text) - length ? size_t(n) : sizeof(text) - length - 1;
		}
	}
	text[length] = '\0';
	if (level <= DbgThreshold(DBG_CATEGORY_FILE)) {
		Enqueue(module, level, DBG_RECORD_TEXT, text, length + 1, nullptr, 0);
	}
	if (level <= DbgThreshold(DBG_CATEGORY_STDOUT)) {
		std::string out;
		DbgIndentLines(text, length, kStdoutIndent, &out);
		WriteStdout(out);
	}
}

} // namespace

DbgModule* DBGTOOL_Init(const char* name)
{
	if (!name) {
		return nullptr;
	}
	DbgModule* module = nullptr;
	{
		LifeGuard life;
		if (!StartupLocked()) {
			return nullptr;
		}
		SYNC_LockMutex(g_dbg.moduleLock);
		for (DbgModule* m = g_dbg.modules; m; m = m->next) {
			if (std::strcmp(m->name, name) == 0) {
				module = m;
				break;
			}
		}
		if (module) {
			// A released module stays in the list, so a later call with its name takes it up again
			// from 0 references.
			module->refCount.fetch_add(1);
		} else {
			module = NewModuleLocked(name);
		}
		SYNC_UnlockMutex(g_dbg.moduleLock);
		if (!module) {
			ShutdownLocked(); // the start counted this call
			return nullptr;
		}
	}
	DbgModule* own = g_dbg.ownModule;
	if (own && own->level >= DBG_LEVEL_TRACE) {
		DBGTOOL_Print(own, DBG_LEVEL_TRACE, "DBGTOOL_Init: MODULE=%s", name);
	}
	return module;
}

void DBGTOOL_Release(DbgModule* module)
{
	if (!module) {
		return;
	}
	char name[DBG_MODULE_NAME_SIZE];
	{
		LifeGuard life;
		if (!Running()) {
			return;
		}
		// Copied now because ShutdownLocked may free the module before the trace line below is
		// written.
		STR_CopyN(name, sizeof(name), module->name);
		bool last = false;
		SYNC_LockMutex(g_dbg.moduleLock);
		// A release beyond the last one changes nothing, so the count cannot wrap.
		if (module->refCount.load() > 0) {
			// fetch_sub returns the value before it, so 1 means this was the last reference.
			last = module->refCount.fetch_sub(1) == 1;
			// During exit the writer may have missed its time bound and still use the sink, so it
			// is kept.
			if (last && !g_dbg.exiting.load()) {
				DbgFreeSink(module->ownSink);
				module->ownSink = nullptr;
			}
		}
		SYNC_UnlockMutex(g_dbg.moduleLock);
		if (last) {
			ShutdownLocked();
		}
	}
	// Asked again, since the release above may have stopped the library and cleared ownModule.
	DbgModule* own = Running() ? g_dbg.ownModule : nullptr;
	if (own && own->level >= DBG_LEVEL_TRACE) {
		DBGTOOL_Print(own, DBG_LEVEL_TRACE, "DBGTOOL_Release: MODULE=%s", name);
	}
}

void DBGTOOL_Log(DbgModule* module, uint32_t level, const char* file, int32_t line, const char* func,
	const char* format, ...)
{
	va_list args;
	va_start(args, format);
	LogText(module, level, true, file, line, func, format, args);
	va_end(args);
}

void DBGTOOL_Print(DbgModule* module, uint32_t level, const char* format, ...)
{
	va_list args;
	va_start(args, format);
	LogText(module, level, false, nullptr, 0, nullptr, format, args);
	va_end(args);
}

void DBGTOOL_Dump(DbgModule* module, uint32_t level, const char* title, const void* data, uint32_t length)
{
	// Line -1 keeps a dump's limit entry apart from those of DBGTOOL_Print, which pass 0.
	if (!data || !Passes(module, level) || !PassesRemoteLimit(module, level, title ? title : "Binary Format", -1)) {
		return;
	}
	char header[kDumpHeaderSize];
	size_t used = DbgBuildPrefix(header, sizeof(header), module, level, false, nullptr, 0, nullptr);
	if (used > 0 && header[used - 1] == '\n') {
		header[--used] = '\0';
	}
	const int n = std::snprintf(header + used, sizeof(header) - used, "%s \n", title ? title : "Binary Format");
	if (n > 0) {
		used += size_t(n) < sizeof(header) - used ? size_t(n) : sizeof(header) - used - 1;
	}
	if (level <= DbgThreshold(DBG_CATEGORY_FILE)) {
		// The queue gets a copy of the raw bytes, so the caller may reuse its buffer after the
		// call; the hex rows below are made for standard output only.
		Enqueue(module, level, DBG_RECORD_DUMP, header, used, data, length);
	}
	if (level <= DbgThreshold(DBG_CATEGORY_STDOUT)) {
		std::string out(header, used);
		DbgHexDump(static_cast<const uint8_t*>(data), length, &out);
		WriteStdout(out);
	}
}
