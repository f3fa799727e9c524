#include "KadFacade.h"

namespace {

// The program's one KadLibrary; built before main, its host runs nothing
// until Init.
class LibraryFacade : public KadFacade {
public:
	void Init(SearchResultCallback callback) override { m_library.Init(callback); }
	int Search(const char* keyword, void* resultWidget) override { return m_library.Search(keyword, resultWidget); }
	void Stop(int searchId) override { m_library.Stop(searchId); }
	bool Connect() override { return m_library.Connect(); }
	void Close() override { m_library.Close(); }

private:
	KadLibrary m_library;
};

LibraryFacade& programFacade()
{
	static LibraryFacade facade;
	return facade;
}

KadFacade* installedFacade = nullptr;

} // namespace

KadFacade& kadFacade()
{
	return installedFacade ? *installedFacade : programFacade();
}

void setKadFacade(KadFacade* facade)
{
	installedFacade = facade;
}
