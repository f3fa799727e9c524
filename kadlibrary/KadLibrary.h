#ifndef KADLIBRARY_KADLIBRARY_H
#define KADLIBRARY_KADLIBRARY_H

// KadLibrary: the whole Kad engine as the desktop client sees it. Init
// starts the engine host once; Search and Stop run keyword searches whose
// new distinct results come back through the callback; Connect only reports
// whether the node has had contact recently; Close stops the node (writing
// its files) and frees the host. Every call, and the callback, happen on the
// thread that called Init, which drains the Kad event queue. Free of wx and
// Qt, so the client includes it as it stands.
//
// The engine's timers, socket and background tasks never call into it from
// their threads: they queue events, which the Init thread delivers with
// DrainEvents. The embedding program installs a wake hook that gets that
// thread to drain.

#include "KadHostOptions.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class KadMain;

// One found file, filled fresh for every callback: texts are UTF-16,
// NUL-terminated, cut to 1023 units, and every unit after the NUL is 0.
struct _SEARCHRESULT {
	char16_t name[1024];
	char16_t ed2kLink[1024];
	char16_t hashHex[1024];
	uint32_t sourceCount;
	uint64_t fileSize;
};

// The record is valid only during the call; it must not call Close. Only
// files the search keeps (within its byte budget) come here, each once, so
// a receiver gets at most one record per kept file.
extern "C" typedef void (*SearchResultCallback)(uint32_t searchId, const _SEARCHRESULT& result);

// A keyword search ended without Stop: its lifetime ran out (early once it
// had enough answers or nobody was left to ask), or the node stopped on
// contact loss. No result for it follows. Called once per search, through
// the event queue; never after Stop for that id or after Close.
extern "C" typedef void (*SearchEndedCallback)(uint32_t searchId);

// A budget (of all searches, of the search, or of a responder within it)
// has left answer entries out of a running search, or taken out files the
// result callback had been handed: leftOut of both so far, a file counting
// as one. Told through the event
// queue, at most once for the entries left out between two drains; never
// after Stop for that id or after Close.
extern "C" typedef void (*SearchLeftOutCallback)(uint32_t searchId, uint64_t leftOut);

// A file handed to the result callback has left its running search to make
// room for other responders' files (it counts among those left out): the
// receiver's copy of it goes. hashHex (32 upper-case hex digits,
// NUL-terminated, valid during the call only) and fileSize name it as its
// record did. Told through the event queue and always before any later
// result of the same search, so the same file kept again comes as a new
// result after it; never after Stop for that id or after Close. It must not
// call Close.
extern "C" typedef void (*SearchResultRemovedCallback)(uint32_t searchId, const char16_t* hashHex, uint64_t fileSize);

// Called on the posting thread whenever an event lands in the engine's empty
// event queue; it must only wake the Init thread, which then drains.
typedef void (*KadWakeHook)();

class KadLibrary {
public:
	// Creates the host; nothing runs yet.
	KadLibrary();
	explicit KadLibrary(KadHostOptions options);
	~KadLibrary();
	KadLibrary(const KadLibrary&) = delete;
	KadLibrary& operator=(const KadLibrary&) = delete;

	// Once. Loads the settings, creates the managers, binds the socket and
	// starts the node at once or when the IP filter has loaded.
	void Init(SearchResultCallback callback);
	// After Init; null: ends are not told.
	void SetSearchEndedCallback(SearchEndedCallback callback);
	// After Init; null: entries left out are not told.
	void SetSearchLeftOutCallback(SearchLeftOutCallback callback);
	// After Init; null: files that left a search are not told.
	void SetSearchResultRemovedCallback(SearchResultRemovedCallback callback);
	// keyword is UTF-8; the second argument is ignored. The new search's id,
	// or -1 when refused (no host, empty keyword, no recent contact, no
	// network, or the search list refused it); the engine's debug log says
	// why.
	int Search(const char* keyword, void* resultWidget);
	// Ends the search and discards its stored results, giving their bytes
	// back to the budget of all searches.
	void Stop(int searchId);
	bool Connect();
	// Stops the node, shuts the host down and frees it.
	void Close();

	// The engine's event queue, process-wide. The hook is installed (null
	// removes it) from any thread; the previous one is returned.
	static KadWakeHook SetWakeHook(KadWakeHook hook);
	// Init thread. Delivers the events queued before the call, oldest
	// first, and returns their number. An exception from an engine handler
	// leaves the undelivered rest first in line; one of the engine's own
	// comes out as std::runtime_error with its text (UTF-8), which the
	// engine's debug log holds too. A drain from inside a handler does
	// nothing.
	static size_t DrainEvents();
	static bool HasPendingEvents();

	// The host, null after Close; for tools that inspect the engine.
	KadMain* Host() const { return m_host.get(); }

private:
	std::unique_ptr<KadMain> m_host;
};

#endif
