#include "KadLibrary.h"

#include "KadMain.h"

KadLibrary::KadLibrary() : m_host(new KadMain) {}

KadLibrary::KadLibrary(KadHostOptions) : m_host(new KadMain) {}

KadLibrary::~KadLibrary() = default;

void KadLibrary::Init(SearchResultCallback) {}

int KadLibrary::Search(const char*, void*)
{
	return -1;
}

void KadLibrary::Stop(int) {}

bool KadLibrary::Connect()
{
	return false;
}

void KadLibrary::Close()
{
	m_host.reset();
}
