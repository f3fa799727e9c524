#ifndef CLIENT_KADFACADE_H
#define CLIENT_KADFACADE_H

// KadFacade: the Kad engine as the client's windows reach it. The program's
// one is the process-wide KadLibrary; tests install their own before they
// build a window. GUI thread only.

#include "KadLibrary.h"

#include <memory>

class KadFacade {
public:
	virtual ~KadFacade() = default;

	virtual void Init(SearchResultCallback callback) = 0;
	virtual void SetSearchEndedCallback(SearchEndedCallback callback) = 0;
	// A facade whose searches never leave entries out need not take it.
	virtual void SetSearchLeftOutCallback(SearchLeftOutCallback callback) { (void)callback; }
	// A facade whose searches keep every file they hand on need not take it.
	virtual void SetSearchResultRemovedCallback(SearchResultRemovedCallback callback) { (void)callback; }
	virtual int Search(const char* keyword, void* resultWidget) = 0;
	virtual void Stop(int searchId) = 0;
	virtual bool Connect() = 0;
	virtual void Close() = 0;
};

// A KadLibrary of its own with these options behind the facade; the
// program's one has the default places.
std::unique_ptr<KadFacade> makeLibraryFacade(KadHostOptions options);
// The installed facade, or the program's KadLibrary when none is.
KadFacade& kadFacade();
// Not owned; null goes back to the program's KadLibrary.
void setKadFacade(KadFacade* facade);

#endif
