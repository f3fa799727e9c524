/*
 * Decides which Kad engine the windows talk to: the installed facade, or else the program's own,
 * built when first needed. LibraryFacade passes each call unchanged to the KadLibrary it holds.
 * The choice is made at each kadFacade() call, so a reference taken earlier still points to the
 * former facade after setKadFacade().
 */
#include "KadFacade.h"

#include "StartupMessage.h"

#include <utility>

namespace {

// A KadLibrary; its host runs nothing until Init.
class LibraryFacade : public KadFacade {
public:
	explicit LibraryFacade(KadHostOptions options) : m_library(std::move(options)) {}

	void Init(SearchResultCallback callback) override { m_library.Init(callback); }
	void SetSearchEndedCallback(SearchEndedCallback callback) override { m_library.SetSearchEndedCallback(callback); }
	void SetSearchLeftOutCallback(SearchLeftOutCallback callback) override
	{
		m_library.SetSearchLeftOutCallback(callback);
	}
	void SetSearchResultRemovedCallback(SearchResultRemovedCallback callback) override
	{
		m_library.SetSearchResultRemovedCallback(callback);
	}
	int Search(const char* keyword, void* resultWidget) override { return m_library.Search(keyword, resultWidget); }
	void Stop(int searchId) override { m_library.Stop(searchId); }
	bool Connect() override { return m_library.Connect(); }
	void Close() override { m_library.Close(); }

private:
	KadLibrary m_library;
};

// Default places; the host's start-up problems are shown in a box.
KadHostOptions programOptions()
{
	KadHostOptions options;
	options.startupProblem = showStartupProblem;
	return options;
}

// The program's one, built on first use.
LibraryFacade& programFacade()
{
	// Not built as long as an installed facade answers the calls.
	static LibraryFacade facade(programOptions());
	return facade;
}

// Whoever installs a facade must keep it alive until another or null replaces it.
KadFacade* installedFacade = nullptr;

} // namespace

// The caller owns the result; it is not installed by this call.
std::unique_ptr<KadFacade> makeLibraryFacade(KadHostOptions options)
{
	return std::make_unique<LibraryFacade>(std::move(options));
}

KadFacade& kadFacade()
{
	return installedFacade ? *installedFacade : programFacade();
}

void setKadFacade(KadFacade* facade)
{
	installedFacade = facade;
}
