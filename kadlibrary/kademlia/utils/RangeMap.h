#ifndef KAD_UTILS_RANGEMAP_H
#define KAD_UTILS_RANGEMAP_H

// CRangeMap: an ordered map of disjoint inclusive ranges of uint32 keys, each
// with a value. A range inserted later overrides the parts of earlier ranges
// with other values that it covers, and joins overlapping or adjacent ranges
// with the same value, so the map stays disjoint and minimal. Not locked.

#include "common/KadException.h"
#include "defines/Types.h"

#include <wx/debug.h>

#include <iterator>
#include <map>
#include <utility>

template <typename Value>
class CRangeMap {
	// start -> (end, value)
	typedef std::map<uint32, std::pair<uint32, Value>> RangeList;

public:
	typedef typename RangeList::const_iterator const_iterator;

	static uint32 StartOf(const_iterator it) { return it->first; }
	static uint32 EndOf(const_iterator it) { return it->second.first; }
	static const Value& ValueOf(const_iterator it) { return it->second.second; }

	const_iterator begin() const { return m_ranges.begin(); }
	const_iterator end() const { return m_ranges.end(); }
	size_t size() const { return m_ranges.size(); }
	bool empty() const { return m_ranges.empty(); }

	// Throws CInvalidParamsEx when start is above end; the map is unchanged then.
	void do_insert(uint32 start, uint32 end, const Value& value);

private:
	RangeList m_ranges;
};

template <typename Value>
void CRangeMap<Value>::do_insert(uint32 start, uint32 end, const Value& value)
{
	if (start > end) {
		wxFAIL_COND_MSG("((start <= entry.first))", wxT("Not a valid range."));
		throw CInvalidParamsEx(wxT("Not a valid range."));
	}

	// Only the range before the first one at or after start can reach start.
	auto it = m_ranges.lower_bound(start);
	if (it != m_ranges.begin()) {
		--it;
	}

	while (it != m_ranges.end()) {
		const uint32 a = it->first;
		const uint32 b = it->second.first;
		const bool sameValue = (it->second.second == value);

		if (a < start) {
			if (b < start) {
				if (b + 1 == start && sameValue) {
					start = a;
					it = m_ranges.erase(it);
				} else {
					++it;
				}
				continue;
			}
			if (end < b) {
				if (sameValue) {
					return; // already covered with this value
				}
				Value old = it->second.second;
				it->second.first = start - 1;
				m_ranges.emplace(end + 1, std::make_pair(b, old));
				break;
			}
			if (sameValue) {
				start = a;
				it = m_ranges.erase(it);
			} else {
				it->second.first = start - 1;
				++it;
			}
			continue;
		}

		// a >= start. 64-bit so that end + 1 cannot wrap.
		if (uint64(a) > uint64(end) + 1) {
			break;
		}
		if (uint64(a) == uint64(end) + 1) {
			if (sameValue) {
				end = b;
				m_ranges.erase(it);
			}
			break;
		}
		if (b <= end) {
			it = m_ranges.erase(it);
			continue;
		}
		if (sameValue) {
			end = b;
			m_ranges.erase(it);
		} else {
			// Keys are const: the tail is re-added under its new start.
			Value old = it->second.second;
			m_ranges.erase(it);
			m_ranges.emplace(end + 1, std::make_pair(b, old));
		}
		break;
	}

	m_ranges.emplace(start, std::make_pair(end, value));
}

#endif
