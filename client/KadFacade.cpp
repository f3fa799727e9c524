#include "KadFacade.h"

#include "StartupMessage.h"

namespace {

// The program's one KadLibrary; built before main, its host runs nothing
// until Init.
class LibraryFacade : public KadFacade {
public:
	LibraryFacade() : m_library(programOptions()) {}

	void Init(SearchResultCallback callback) override { m_library.Init(callback); }
	void SetSearchEndedCallback(SearchEndedCallback callback) override { m_library.SetSearchEndedCallback(callback); }
	int Search(const char* keyword, void* resultWidget) override { return m_library.Search(keyword, resultWidget); }
	void Stop(int searchId) override { m_library.Stop(searchId); }
	bool Connect() override { return m_library.Connect(); }
	void Close() override { m_library.Close(); }

private:
	// Default places; the host's start-up problems are shown in a box.
	static KadHostOptions programOptions()
	{
		KadHostOptions options;
		options.startupProblem = showStartupProblem;
		return options;
	}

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
