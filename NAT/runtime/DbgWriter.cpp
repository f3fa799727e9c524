/*
 * Drains the log queue on one thread and turns records into text in a common daily file or a
 * separated module's own file. DbgWriterThread wakes on a semaphore or a timeout, passes a batch
 * to DbgWriteRecord, then re-reads settings and checks the files when their periods are up.
 * DbgFileCheck decides whether a sink must be opened, changed to a new date or moved aside, and a
 * record reaches a file only while its sink has an open stream. Queue pops hold queueLock briefly;
 * moduleLock guards the module list and the module sinks hanging from it.
 */
#include "DbgWriter.h"

#include "DbgConfig.h"
#include "DbgFormat.h"
#include "DbgInternal.h"
#include "PathUtil.h"
#include "Registry.h"
#include "TimeUtil.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Bounds the sleep, so settings, flushing and the stop flag are looked at even when nothing is
// logged.
constexpr uint32_t kWakeWaitMs = 1000;
// Caps one drain, so a steady flow of records cannot keep the loop from its periodic work.
constexpr uint32_t kBatch = 300;
constexpr int64_t kFlushEachRecordPeriod = 10;
constexpr uint64_t kMiB = 1048576;
constexpr size_t kFileIndent = 10;

int64_t NowSeconds()
{
	TimeOfDay now{};
	TIME_GetTimeOfDay(&now);
	return now.seconds;
}

bool FileExists(const std::string& path)
{
	struct stat info{};
	return stat(path.c_str(), &info) == 0;
}

std::string FileName(const DbgFileSink* sink, const DateTimeParts& day)
{
	char date[32];
	std::snprintf(date, sizeof(date), "-%04u-%02u-%02u.log", unsigned(day.year), unsigned(day.month),
		unsigned(day.day));
	return std::string(sink->folder) + "/" + sink->namePrefix + date;
}

// Raises the index before each try, so after a reset the first backup of "nat-2024-03-05.log" is
// "nat-2024-03-05.log_bak_1.log". Existing names are skipped because rename would replace them. If
// every try fails, the full file keeps its name and OpenFile appends to it.
void MoveAside(DbgFileSink* sink, const std::string& name)
{
	for (uint32_t tries = 0; tries < DBG_MAX_BACKUP_TRIES; ++tries) {
		++sink->bakIndex;
		const std::string backup = name + "_bak_" + std::to_string(sink->bakIndex) + ".log";
		if (!FileExists(backup) && std::rename(name.c_str(), backup.c_str()) == 0) {
			break;
		}
	}
	REG_SetDword(DBG_KEY_FILE, "bakIndex", sink->bakIndex);
}

void OpenFile(DbgFileSink* sink, const std::string& name, const DateTimeParts& today)
{
	FILE* stream = std::fopen(name.c_str(), "a");
	// The stream stays null on failure, which makes the next DbgFileCheck try again.
	if (!stream) {
		return;
	}
	sink->stream = stream;
	sink->fileYear = today.year;
	sink->fileMonth = today.month;
	sink->fileDay = today.day;
	if (sink->bufSize > 0) {
		const size_t size = size_t(sink->bufSize) * kMiB;
		sink->streamBuffer = static_cast<char*>(std::malloc(size));
		if (sink->streamBuffer) {
			// The buffer must be set before the first write and must outlive the stream.
			setvbuf(stream, sink->streamBuffer, _IOFBF, size);
		}
	}
}

void WriteText(FILE* stream, const std::string& text)
{
	if (!text.empty()) {
		std::fwrite(text.data(), 1, text.size(), stream);
	}
}

// Compares addresses without reading through `wanted`, so a pointer that is no longer in the list
// gives null. The caller holds moduleLock.
DbgModule* FindModuleLocked(const DbgModule* wanted)
{
	for (DbgModule* module = g_dbg.modules; module; module = module->next) {
		if (module == wanted) {
			return module;
		}
	}
	return nullptr;
}

// Takes up to one batch of records and writes them.
void DrainBatch(uint32_t limit)
{
	for (uint32_t i = 0; i < limit; ++i) {
		SYNC_LockMutex(g_dbg.queueLock);
		void* payload = MSGQ_Pop(&g_dbg.queue);
		SYNC_UnlockMutex(g_dbg.queueLock);
		if (!payload) {
			return;
		}
		DbgWriteRecord(static_cast<DbgLogRecord*>(payload));
		MSGM_Free(payload);
		if (g_dbg.commonSink && g_dbg.commonSink->flushEachRecord) {
			// DbgFileCheck begins with a flush, so this hands the record just written to the
			// system and also applies the size limit at once.
			DbgFileCheckAll();
		}
	}
}

void RereadSettings()
{
	DbgReadConfig();
	if (DbgThreshold(DBG_CATEGORY_FILE) == 0) {
		DbgCloseSink(g_dbg.commonSink);
	}
	SYNC_LockMutex(g_dbg.moduleLock);
	for (DbgModule* module = g_dbg.modules; module; module = module->next) {
		if (!DbgReadModuleConfig(module)) {
			continue;
		}
		if (module->separated.load() && g_dbg.commonSink && !module->ownSink) {
			// This sink has no file yet; the next DbgFileCheckAll opens it.
			module->ownSink = DbgMakeModuleSink(g_dbg.commonSink, module->name);
		} else if (!module->separated.load() && module->ownSink) {
			DbgFreeSink(module->ownSink);
			module->ownSink = nullptr;
		}
	}
	SYNC_UnlockMutex(g_dbg.moduleLock);
}

} // namespace

uint32_t DbgWriterThread(SyncThread* thread)
{
	// Opens the files before the first pop, because DbgWriteRecord writes nothing to a sink
	// without a stream.
	DbgFileCheckAll();
	while (!SYNC_IsThreadStop(thread)) {
		SYNC_WaitSemaphore(g_dbg.wake, kWakeWaitMs);
		DrainBatch(kBatch);
		const int64_t now = NowSeconds();
		if (now >= g_dbg.lastSettingsTime + int64_t(g_dbg.queryInterval.load())) {
			g_dbg.lastSettingsTime = now;
			RereadSettings();
		}
		if (DbgThreshold(DBG_CATEGORY_FILE) != 0 && g_dbg.commonSink) {
			const int64_t period =
				g_dbg.commonSink->flushTime ? g_dbg.commonSink->flushTime : kFlushEachRecordPeriod;
			if (now >= g_dbg.lastFlushTime + period) {
				g_dbg.lastFlushTime = now;
				DbgFileCheckAll();
			}
		}
	}
	// Records logged before the stop are still written, then flushed.
	DrainBatch(UINT32_MAX);
	SYNC_LockMutex(g_dbg.moduleLock);
	DbgCloseSink(g_dbg.commonSink);
	for (DbgModule* module = g_dbg.modules; module; module = module->next) {
		DbgCloseSink(module->ownSink);
	}
	SYNC_UnlockMutex(g_dbg.moduleLock);
	// Signalled last, so a waiter that gets it knows the queue was drained and the files were
	// closed.
	SYNC_ReleaseSemaphore(g_dbg.writerDone, 1);
	return 0;
}

void DbgFileCheck(DbgFileSink* sink)
{
	if (!sink) {
		return;
	}
	bool reopen = false;
	bool moveAside = false;
	if (sink->stream) {
		std::fflush(sink->stream);
		const long position = std::ftell(sink->stream);
		// The product is 64-bit: a limit of 2 gives 2,097,152 bytes. A failed ftell returns -1,
		// which the cast would turn into a huge size, hence the sign test.
		if (sink->limitSize != 0 && position >= 0 && uint64_t(position) >= sink->limitSize * kMiB) {
			reopen = moveAside = true;
		}
	} else {
		reopen = true;
	}
	DateTimeParts today{};
	TIME_Now(&today);
	if (today.day != sink->fileDay || today.month != sink->fileMonth || today.year != sink->fileYear) {
		reopen = true;
		moveAside = false; // the old day's file stays as it is
		// With year 0 no file date has been recorded, so the index keeps its value; on a real
		// change of day numbering starts again.
		if (sink->fileYear != 0) {
			sink->bakIndex = 0;
		}
	}
	if (!reopen) {
		return;
	}
	DbgCloseSink(sink);
	DIR_MakeRecursive(sink->folder);
	const std::string name = FileName(sink, today);
	if (moveAside) {
		MoveAside(sink, name);
	}
	OpenFile(sink, name, today);
}

void DbgFileCheckAll()
{
	if (DbgThreshold(DBG_CATEGORY_FILE) == 0) {
		DbgCloseSink(g_dbg.commonSink);
		return;
	}
	DbgFileCheck(g_dbg.commonSink);
	SYNC_LockMutex(g_dbg.moduleLock);
	for (DbgModule* module = g_dbg.modules; module; module = module->next) {
		if (!module->separated.load() || module->refCount.load() == 0) {
			continue;
		}
		if (!module->ownSink && g_dbg.commonSink) {
			module->ownSink = DbgMakeModuleSink(g_dbg.commonSink, module->name);
		}
		DbgFileCheck(module->ownSink);
	}
	SYNC_UnlockMutex(g_dbg.moduleLock);
}

DbgFileSink* DbgMakeModuleSink(const DbgFileSink* common, const char* moduleName)
{
	if (!common || !moduleName) {
		return nullptr;
	}
	DbgFileSink* sink = static_cast<DbgFileSink*>(std::malloc(sizeof(DbgFileSink)));
	if (!sink) {
		return nullptr;
	}
	*sink = *common;
	// The struct copy also took the common sink's stream and buffer pointers. Left in place, both
	// sinks would close and free the same ones.
	sink->stream = nullptr;
	sink->streamBuffer = nullptr;
	const std::string folder = std::string(common->folder) + "/" + moduleName;
	STR_CopyN(sink->folder, sizeof(sink->folder), folder.c_str());
	STR_CopyN(sink->namePrefix, sizeof(sink->namePrefix), moduleName);
	return sink;
}

void DbgCloseSink(DbgFileSink* sink)
{
	if (!sink || !sink->stream) {
		return;
	}
	std::fflush(sink->stream);
	std::fclose(sink->stream);
	sink->stream = nullptr;
	// Freed only after fclose, which may still use the buffer.
	std::free(sink->streamBuffer);
	sink->streamBuffer = nullptr;
}

void DbgFreeSink(DbgFileSink* sink)
{
	if (sink) {
		DbgCloseSink(sink);
		std::free(sink);
	}
}

void DbgWriteRecord(DbgLogRecord* record)
{
	if (!record) {
		return;
	}
	SYNC_LockMutex(g_dbg.moduleLock);
	DbgModule* module = FindModuleLocked(record->module);
	DbgFileSink* sink = g_dbg.commonSink;
	if (module && module->separated.load()) {
		if (!module->ownSink && g_dbg.commonSink) {
			module->ownSink = DbgMakeModuleSink(g_dbg.commonSink, module->name);
			// Opens the new sink's file now, so that this very record is written too.
			DbgFileCheck(module->ownSink);
		}
		sink = module->ownSink;
	}
	if (sink && sink->stream) {
		std::string text;
		if (record->kind == DBG_RECORD_TEXT) {
			// The stored length counts the closing zero: 6 for "hello" gives 5 characters. The
			// test keeps a length of 0 from wrapping.
			const size_t length = record->length ? record->length - 1 : 0;
			DbgIndentLines(record->Body(), length, kFileIndent, &text);
		} else {
			// Here the body is headerLength bytes of header text followed by `length` raw bytes.
			text.assign(record->Body(), record->headerLength);
			DbgHexDump(reinterpret_cast<const uint8_t*>(record->Body() + record->headerLength),
				record->length, &text);
		}
		WriteText(sink->stream, text);
	}
	SYNC_UnlockMutex(g_dbg.moduleLock);
}
