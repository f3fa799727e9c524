#ifndef KAD_KADEMLIA_KEYENTRY_H
#define KAD_KADEMLIA_KEYENTRY_H

// Kademlia::CKeyEntry: a keyword entry (a keyword hash pointing at a file).
// Besides the plain entry it tracks which addresses published it (at most
// 100, oldest first) and how often each file name was used; from the
// publishers it derives a trust value that orders search answers. A /24
// network that publishes much counts less: trust is the sum over the
// publishers of 10 / (publisher records of all keyword entries in that /24).
// The process-wide count per /24 lives as long as the process; the index
// empties it after writing key_index.dat.
//
// Engine thread only.

#include "kademlia/Entry.h"

#include <map>
#include <memory>
#include <vector>

namespace Kademlia {

struct CSearchTerm;

class CKeyEntry : public CEntry {
public:
	struct PublishingIP {
		uint32 ip; // host byte order
		uint64 lastPublish; // seconds
	};

	// Publishers kept per entry.
	static const size_t MAX_PUBLISHERS = 100;

	CKeyEntry();
	// Removes this entry's publishers from the global count.
	~CKeyEntry() override;

	bool IsKeyEntry() const override { return true; }

	// Takes over the previous entry's publishers, trust and name
	// popularity (the previous entry loses its publishers), then records
	// this entry's publisher. Run on a freshly published entry.
	void MergeIPsAndFilenames(CKeyEntry* previous);
	void ReCalculateTrustValue();
	// Recalculated first when the last calculation is over 10 minutes old.
	double CurrentTrustValue();
	// Drops publishers whose last publish is more than a day old.
	void DropOldPublishers();

	// The tag list with the publish-information tag (names, publishers,
	// trust) appended.
	void WriteTagListWithPublishInfo(CFileDataIO& data);

	// The names and publishers block of key_index.dat. Reading expects an
	// entry without names or publishers; every count is checked against
	// the bytes left, and at most MAX_PUBLISHERS publishers (the newest)
	// are kept.
	void WritePublishTrackingDataToFile(CFileDataIO& data) const;
	void ReadPublishTrackingDataFromFile(CFileDataIO& data);

	bool MatchesSearchTree(const CSearchTerm* term) const;

	// The plain entry's bytes, the publishers and their share of the
	// global count.
	size_t MemoryBytes() const override;

	bool HasPublishers() const { return m_publishingIPs != nullptr; }
	size_t PublisherCount() const { return m_publishingIPs ? m_publishingIPs->size() : 0; }
	const std::vector<PublishingIP>* GetPublishers() const { return m_publishingIPs.get(); }
	double GetTrustValue() const { return m_trustValue; }
	uint32 GetLastTrustValueCalc() const { return m_lastTrustValueCalc; }

	// The global count per /24 network (lowest 8 bits of ip cleared).
	static void AdjustGlobalPublishTracking(uint32 ip, bool increase);
	static uint32 GlobalPublishersOf(uint32 ip);
	static size_t GlobalPublishNetworks();
	static void ResetGlobalPublishTracking();

private:
	void AddPublisher(uint32 ip, uint64 when);

	uint32 m_lastTrustValueCalc = 0; // low 32 bits of GetTickCountMs
	double m_trustValue = 0;
	std::unique_ptr<std::vector<PublishingIP>> m_publishingIPs;

	static std::map<uint32, uint32> s_globalPublishIPs;
};

} // namespace Kademlia

#endif
