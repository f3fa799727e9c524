#ifndef NAT_RUNTIME_DBGWRITER_H
#define NAT_RUNTIME_DBGWRITER_H

// The back end of the logging library: the writer thread that drains the
// record queue and the daily log files it writes. One common file per day
// for all modules and one per separated module; a file that reaches its size
// limit is moved aside under a numbered backup name. Only the writer thread
// writes, checks, opens and moves files while the library runs.

#include <cstdint>
#include <cstdio>

struct DbgModule;
struct DbgLogRecord;
struct SyncThread;

constexpr uint32_t DBG_PREFIX_SIZE = 32;  // "namePrefix", 31 characters
constexpr uint32_t DBG_FOLDER_SIZE = 260; // "folder", 259 characters
constexpr uint32_t DBG_MAX_BACKUP_TRIES = 50;

struct DbgFileSink {
	FILE* stream;
	char* streamBuffer;
	char namePrefix[DBG_PREFIX_SIZE];
	char folder[DBG_FOLDER_SIZE];
	uint32_t limitSize; // MiB; 0 means no limit
	uint8_t bufSize;    // MiB; 0 keeps the stream's own buffering
	uint8_t flushTime;  // seconds
	uint8_t package;
	uint8_t keepDay;
	uint16_t fileYear;
	uint16_t fileMonth;
	uint16_t fileDay;
	uint16_t bakIndex;
	uint8_t flushEachRecord; // on exactly while flushTime is 0
};

uint32_t DbgWriterThread(SyncThread* thread);

// Opens, reopens on a new date or moves aside a full file.
void DbgFileCheck(DbgFileSink* sink);
// The common sink, then every separated module's own sink.
void DbgFileCheckAll();
// A separated module's sink: a copy of the common one in the subfolder named
// after the module, with the module name as prefix and no file yet.
DbgFileSink* DbgMakeModuleSink(const DbgFileSink* common, const char* moduleName);
// Flushes and closes the file; the sink stays.
void DbgCloseSink(DbgFileSink* sink);
// Closes and frees; null is ignored.
void DbgFreeSink(DbgFileSink* sink);
// Writes one record to its sink, under the module-list lock.
void DbgWriteRecord(DbgLogRecord* record);

#endif
