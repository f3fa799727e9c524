#ifndef NAT_RUNTIME_DBGTOOL_H
#define NAT_RUNTIME_DBGTOOL_H

// DbgTool, the logging library of the runtime library and the NAT client.
//
// Code logs through a module handle obtained by name. A record of level L
// passes a threshold T when L <= T; smaller levels are more severe. Each
// module has a threshold (default 4) and each output category one (default 9).
// A record goes to standard output at once, on the calling thread, and to the
// daily log file through a queue drained by one writer thread. Settings live
// in the registry store under "Log" and are re-read while the program runs.
//
// Callers test the handle's `level` before building a record:
//     if (mod && mod->level >= DBG_LEVEL_FAILURE)
//         DBGTOOL_Log(mod, DBG_LEVEL_FAILURE, __FILE__, __LINE__, nullptr, "...");
// The library repeats every test. Nothing here throws or reports a failure to
// the caller; a text from outside is never to be passed as the format.
//
// The library starts with the first DBGTOOL_Init and stops when every
// registration has been released. At process exit it drains its queue and
// flushes its files (with a time bound) before anything of it could be
// destroyed.

#include <atomic>
#include <cstdint>

constexpr uint32_t DBG_LEVEL_FAILURE = 2;
constexpr uint32_t DBG_LEVEL_SUCCESS = 4;
constexpr uint32_t DBG_LEVEL_DETAIL = 5; // refusals, first trace level
constexpr uint32_t DBG_LEVEL_TRACE = 7;  // per-message traces, registrations
constexpr uint32_t DBG_LEVEL_DUMP = 8;

constexpr uint32_t DBG_MODULE_NAME_SIZE = 32; // names are cut to 31 characters
constexpr uint32_t DBG_LINE_SIZE = 4096;      // longest text line plus its zero

struct DbgFileSink;

// One per module name; lives until the library stops. Only `level` is for
// callers; the writer thread replaces it while others read it.
struct DbgModule {
	std::atomic<uint8_t> level;
	std::atomic<uint8_t> separated;
	std::atomic<uint16_t> refCount;
	DbgFileSink* ownSink;
	char name[DBG_MODULE_NAME_SIZE];
	DbgModule* next;
};

// Registers a module (or raises the count of a registered one) and starts the
// library when needed. Null for a null name or when the library cannot start.
DbgModule* DBGTOOL_Init(const char* name);
// Gives back one registration; the last release of the last module stops the
// library. A module already at count 0 is left alone.
void DBGTOOL_Release(DbgModule* module);

// One text record with its source location (line and file shown only when
// the "ffile" and "fline" switches are on; `func` may be null).
void DBGTOOL_Log(DbgModule* module, uint32_t level, const char* file, int32_t line,
	const char* func, const char* format, ...) __attribute__((format(printf, 6, 7)));
// One text record without location.
void DBGTOOL_Print(DbgModule* module, uint32_t level, const char* format, ...)
	__attribute__((format(printf, 3, 4)));
// A hex dump of `length` bytes under a header naming `title` ("Binary Format"
// when null).
void DBGTOOL_Dump(DbgModule* module, uint32_t level, const char* title, const void* data,
	uint32_t length);

// Records this thread logs between the two calls were caused by input from
// the network, which any sender can make: each call site writes at most
// DBG_REMOTE_LINES_PER_SITE of them in DBG_REMOTE_WINDOW_MS; the records
// beyond are counted, and the count goes out with the site's next record
// once the window has passed. Calls nest; the receive path of the transport
// makes them (DbgRemoteScope, DbgInputScope.h), and the state-machine engine for the
// messages that input made.
constexpr uint32_t DBG_REMOTE_LINES_PER_SITE = 10;
constexpr uint32_t DBG_REMOTE_WINDOW_MS = 60000;
void DBGTOOL_BeginRemoteInput();
void DBGTOOL_EndRemoteInput();
// Whether this thread is between the two calls now, and not in its own
// input.
bool DBGTOOL_InRemoteInput();
// Records this thread logs between these two calls are the program's own,
// also inside remote input: what an answer to one of its own requests,
// known as such, makes it write. Calls nest.
void DBGTOOL_BeginOwnInput();
void DBGTOOL_EndOwnInput();

#endif
