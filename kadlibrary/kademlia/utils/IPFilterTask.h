#ifndef KAD_UTILS_IPFILTERTASK_H
#define KAD_UTILS_IPFILTERTASK_H

// CIPFilterTask: loads the IP filter's files on the scheduler's worker
// thread and posts the result to the filter as a CIPFilterEvent. It reads,
// in this order and into one range map (later files override earlier ones
// where levels differ): ipfilter.dat of the data folder; ipfilter.dat of the
// program folder when the first gave no range and that copy is allowed;
// ipfilter_static.dat of the data folder. Ranges whose level is below the
// filter level are blocked. Packed files are unpacked in place first.
//
// The task reaches the filter only through its CIPFilterLoadLink, and stops
// between steps once the link is cancelled.

#include "common/ThreadTask.h"
#include "defines/Types.h"
#include "utils/IPFilterSettings.h"
#include "utils/RangeMap.h"

#include <memory>

class CIPFilterLoadLink;

class CIPFilterTask : public CThreadTask {
public:
	// The filter level of a range.
	typedef uint8 rangeObject;

	CIPFilterTask(const CIPFilterSettings& settings, std::shared_ptr<CIPFilterLoadLink> link);

protected:
	void Entry() override;

private:
	// Number of ranges read from the file, whether inserted or not.
	size_t LoadFile(const wxString& path);
	bool ShouldStop() const;

	const CIPFilterSettings m_settings;
	std::shared_ptr<CIPFilterLoadLink> m_link;
	CRangeMap<rangeObject> m_ranges;
};

#endif
