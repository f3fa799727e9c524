#include "KadLibrary.h"

#include "KadMain.h"

#include "common/KadDebugLog.h"
#include "common/KadEventQueue.h"
#include "common/KadException.h"

#include <wx/string.h>

#include <stdexcept>
#include <string>

namespace {

const char* const kLogFailedEvent = "failed event";

} // namespace

KadLibrary::KadLibrary() : m_host(new KadMain) {}

KadLibrary::KadLibrary(KadHostOptions options) : m_host(new KadMain(std::move(options))) {}

// A library that was never closed still stops its node before the host goes.
KadLibrary::~KadLibrary()
{
	Close();
}

void KadLibrary::Init(SearchResultCallback callback)
{
	if (!m_host) {
		return;
	}
	m_host->Init();
	m_host->SetResultCallback(callback);
}

void KadLibrary::SetSearchEndedCallback(SearchEndedCallback callback)
{
	if (m_host) {
		m_host->SetSearchEndedCallback(callback);
	}
}

void KadLibrary::SetSearchLeftOutCallback(SearchLeftOutCallback callback)
{
	if (m_host) {
		m_host->SetSearchLeftOutCallback(callback);
	}
}

void KadLibrary::SetSearchResultRemovedCallback(SearchResultRemovedCallback callback)
{
	if (m_host) {
		m_host->SetSearchResultRemovedCallback(callback);
	}
}

int KadLibrary::Search(const char* keyword, void* /*resultWidget*/)
{
	if (!m_host || keyword == nullptr) {
		return -1;
	}
	return m_host->StartSearch(wxString::FromUTF8(keyword));
}

void KadLibrary::Stop(int searchId)
{
	if (!m_host || searchId < 0) {
		return;
	}
	m_host->EndSearch(uint32_t(searchId));
}

bool KadLibrary::Connect()
{
	return m_host && m_host->IsConnected();
}

void KadLibrary::Close()
{
	if (!m_host) {
		return;
	}
	// Stops the node first (it writes its files), then frees the managers.
	m_host->Close();
	m_host.reset();
}

KadWakeHook KadLibrary::SetWakeHook(KadWakeHook hook)
{
	return CKadEventQueue::SetWakeHook(hook);
}

size_t KadLibrary::DrainEvents()
{
	try {
		return CKadEventQueue::Drain();
	} catch (const CKadException& error) {
		// The engine's exceptions are no std::exception: their text would not
		// reach a caller that knows only the facade.
		CKadDebugLog::Write(kLogFailedEvent, [&] { return wxT("event handler failed: ") + error.what(); });
		throw std::runtime_error(std::string(error.what().utf8_str()));
	}
}

bool KadLibrary::HasPendingEvents()
{
	return !CKadEventQueue::IsEmpty();
}
