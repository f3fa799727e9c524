#include "utils/IPFilterTask.h"

#include "common/Format.h"
#include "common/KadDebugLog.h"
#include "files/Path.h"
#include "utils/IPFilterEvent.h"
#include "utils/IPFilterFile.h"
#include "utils/IPFilterLoadLink.h"
#include "utils/IPFilterScanner.h"
#include "utils/IPRangeCodes.h"

#include <sys/stat.h>

#include <wx/translation.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

// How often (in ranges) a long file read looks for a stop.
const size_t kStopCheckInterval = 4096;

const char kLogTopic[] = "ip filter";

// The translation lookup picks the plural form by this number.
unsigned PluralCount(size_t count)
{
	return unsigned(std::min<size_t>(count, UINT_MAX));
}

// What one read file gave: "Loaded 1 IP-range from '<path>'.", with the
// malformed lines, when there were any, after a blank.
wxString LoadSummary(size_t ranges, const wxString& path, unsigned malformed)
{
	const wxString& loaded =
		wxPLURAL(wxT("Loaded %u IP-range from '%s'."), wxT("Loaded %u IP-ranges from '%s'."), PluralCount(ranges));
	wxString summary = (CFormat(loaded) % ranges % path).GetString();
	if (malformed > 0) {
		const wxString& discarded =
			wxPLURAL(wxT("%u malformed line was discarded."), wxT("%u malformed lines were discarded."), malformed);
		summary += wxT(" ") + (CFormat(discarded) % malformed).GetString();
	}
	return summary;
}

std::string FileSystemName(const wxString& path)
{
	const wxScopedCharBuffer name = path.utf8_str();
	return std::string(name.data(), name.length());
}

// A file of the folder; none when no folder is given (never the working
// directory).
wxString FileIn(const wxString& folder, const wxString& name)
{
	return folder.empty() ? wxString() : JoinPaths(folder, name);
}

} // namespace

CIPFilterTask::CIPFilterTask(const CIPFilterSettings& settings, std::shared_ptr<CIPFilterLoadLink> link)
	: CThreadTask(wxT("Load IPFilter"), wxEmptyString)
	, m_settings(settings)
	, m_link(std::move(link))
{
}

bool CIPFilterTask::ShouldStop() const
{
	return m_link->IsCancelled() || TestDestroy();
}

void CIPFilterTask::Entry()
{
	if (!m_link->Begin()) {
		return;
	}
	// Ends the run on every way out, an exception included.
	struct RunEnd {
		CIPFilterLoadLink& link;
		std::unique_ptr<CIPFilterEvent> result;
		~RunEnd() { link.Finish(result.get()); }
	} runEnd{*m_link, nullptr};

	size_t read = LoadFile(FileIn(m_settings.dataDir, wxT("ipfilter.dat")));
	if (read == 0 && m_settings.useProgramDirFile) {
		LoadFile(FileIn(m_settings.programDir, wxT("ipfilter.dat")));
	}
	LoadFile(FileIn(m_settings.dataDir, wxT("ipfilter_static.dat")));
	if (ShouldStop()) {
		return;
	}

	std::vector<uint32> starts;
	std::vector<uint16> codes;
	starts.reserve(m_ranges.size() + 1000);
	codes.reserve(m_ranges.size() + 1000);
	for (auto it = m_ranges.begin(); it != m_ranges.end(); ++it) {
		if (CRangeMap<rangeObject>::ValueOf(it) < m_settings.level) {
			AppendRangeChunks(CRangeMap<rangeObject>::StartOf(it), CRangeMap<rangeObject>::EndOf(it), starts, codes);
		}
	}
	runEnd.result = std::make_unique<CIPFilterEvent>(std::move(starts), std::move(codes));
}

size_t CIPFilterTask::LoadFile(const wxString& path)
{
	const std::string name = FileSystemName(path);
	if (name.empty() || ShouldStop()) {
		return 0;
	}
	struct stat st;
	if (stat(name.c_str(), &st) != 0) {
		return 0;
	}
	std::string problem = "not a regular file";
	if (S_ISREG(st.st_mode)
		&& UnpackFilterFile(name, [this] { return ShouldStop(); }, &problem) == FilterFileKind::Text) {
		problem.clear();
	}
	if (!problem.empty()) {
		CKadDebugLog::Write(KAD_LOG_DATA_FILE,
			[&] { return wxT("IP filter not loaded: ") + path + wxT(": ") + wxString::FromUTF8(problem.c_str()); });
		return 0;
	}
	std::FILE* file = std::fopen(name.c_str(), "r");
	if (!file) {
		return 0;
	}
	CIPFilterScanner scanner(file);
	size_t count = 0;
	IPFilterRange range;
	while (scanner.Next(range)) {
		++count;
		// A reversed range is counted but not kept.
		if (range.start <= range.end) {
			m_ranges.do_insert(range.start, range.end, range.level);
		}
		if (count % kStopCheckInterval == 0 && ShouldStop()) {
			break;
		}
	}
	std::fclose(file);
	CKadDebugLog::Write(kLogTopic, LoadSummary(count, path, scanner.MalformedLines()));
	return count;
}
