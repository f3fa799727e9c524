#ifndef KAD_KADEMLIA_SEARCHFILE_H
#define KAD_KADEMLIA_SEARCHFILE_H

// CSearchFile: one found file of a keyword search, read from the result
// record the search list writes. The search list stores the first file of
// each (hash, size) pair and folds later copies into it with AddChild: a copy
// with the same name is merged into it (the larger source counts, averaged
// rating and publish information); copies with other names become children,
// and a parent then takes its counts and its name from its children.
// A parent owns its children. Engine thread only.

#include "defines/Types.h"
#include "kademlia/AbstractFile.h"

#include <wx/string.h>

#include <functional>
#include <list>
#include <memory>
#include <vector>

class CFileDataIO;
class CTag;

// `name` in at most maxUtf16Units UTF-16 units: the part before the
// extension loses whole characters (and whole "%20" and "%7C" escapes) from
// its end, and the extension, from the last dot on, stays when it fits; a
// name with no extension that fits is cut at its end. A name that fits comes
// back unchanged.
wxString ShortenFileName(const wxString& name, size_t maxUtf16Units);

class CSearchFile : public CAbstractFile {
public:
	struct ClientRecord {
		uint32 ip;         // network byte order
		uint16 port;
		uint32 serverIP;
		uint16 serverPort;
	};

	// Children kept per found file; later copies with yet other names are
	// dropped, so crafted answers cannot grow a result without bound.
	static constexpr size_t MAX_CHILDREN = 100;

	// Hands each tag of a record to the visitor given, in the record's order.
	typedef std::function<void(const std::function<void(const CTag&)>&)> RecordTags;

	// Reads hash, client address and port, then a uint32 count of file-form
	// tags. Throws CInvalidPacket "No filename in search result" when the
	// name is missing, CInvalidPacket for a tag of the wrong type and the
	// stream's exceptions for a truncated record.
	CSearchFile(CFileDataIO& record, bool optUtf8, uint32 searchID, const wxString& directory = wxString());
	// The file that constructor reads from a record of hash, no client and
	// the tags, each written with CFileDataIO::WriteTag, made without writing
	// the record: text and integer tags of one-byte names only
	// (CTag::ReadBackFromKadForm). Throws as that constructor does.
	CSearchFile(const CMD4Hash& hash, const RecordTags& tags, bool optUtf8, uint32 searchID);
	// Copies every field, the parent link included, and the children.
	CSearchFile(const CSearchFile& other);
	~CSearchFile() override;

	CSearchFile* GetParent() const { return m_parent; }
	bool HasChildren() const { return !m_childList.empty(); }
	const std::vector<std::unique_ptr<CSearchFile>>& GetChildren() const { return m_childList; }

	uint32 GetSearchID() const { return m_searchId; }
	uint32 GetSourceCount() const { return m_sourceTotal; }
	uint32 GetCompleteSourceCount() const { return m_completeTotal; }
	const wxString& GetDirectory() const { return m_directoryText; }
	// Bits 24-31 and 16-23 merge by maximum, bits 0-15 by average.
	uint32 GetPublishInfo() const { return m_publishInfo; }
	void SetPublishInfo(uint32 info) { m_publishInfo = info; }
	// 0 when the record named none or a non-routable address.
	uint32 GetClientID() const { return m_clientAddress; }
	uint16 GetClientPort() const { return m_clientPort; }
	uint32 GetClientServerIP() const { return m_clientServerAddress; }
	uint16 GetClientServerPort() const { return m_clientServerPort; }
	const std::list<ClientRecord>& GetClients() const { return m_clients; }

	// Appends unless a record with the same address and port is there.
	void AddClient(const ClientRecord& client);

	// Folds another copy (same hash and size) into this top-level result.
	// A broken precondition (null, a file with a parent or children, a
	// receiver with a parent, other hash or size) is a programming error: it
	// is reported, nothing changes here, and a file that has a parent is left
	// to that parent.
	void AddChild(std::unique_ptr<CSearchFile> file);
	// The copy AddChild would merge a file of that name into: this file
	// while it has no children, else the child of that name; null when
	// AddChild would keep the file as a new child (or drop it, when the
	// children are full).
	CSearchFile* CopyNamed(const CPath& name);
	// Takes child (one of the children) out and frees it. When a single
	// child is left, it is released and handed back, without a parent: it
	// stands for this file from then on. Otherwise the counts, clients and
	// name are those of the children left.
	std::unique_ptr<CSearchFile> RemoveChild(const CSearchFile& child);
	// AddChild for a file CopyNamed found no copy for, without looking for
	// one again; fileBytes is file's MemoryBytes(). Returns by how much
	// MemoryBytes changed (a parent taking a shorter name may shrink).
	ptrdiff_t AddNewChild(std::unique_ptr<CSearchFile> file, size_t fileBytes);
	// What this file and its children take on the heap, counted as the
	// index counts its entries (an upper bound).
	size_t MemoryBytes() const;
	// What the name takes on the heap: its wide characters only, as no
	// narrow copy of a found file's name is ever made.
	size_t NameHeapBytes() const;
	// The most that AddChild keeping file as a new child adds to
	// MemoryBytes: the file, the copy of this file made for the first
	// child, the grown child list and the name this file may take from it.
	// fileBytes is file.MemoryBytes(), which the caller has at hand.
	size_t NewChildBytesBound(const CSearchFile& file, size_t fileBytes) const;
	// This file was read from a keyword answer entry named answerName: notes
	// whether its name is that text unchanged. A copy keeps the note.
	void NoteAnswerName(const wxString& answerName);
	// Its name was noted to be answerName unchanged. A file is read from an
	// entry the same way every time, and the children's names are distinct
	// paths, so the one copy of a (hash, size) named so is the copy AddChild
	// would fold a file read from that entry into.
	bool IsNamedAsAnswer(const wxString& answerName) const;
	// Folds such an entry's counts into copy (this result while it has no
	// children, else the child named as the entry) as AddChild folds a copy
	// of the same name. An entry brings a source count and publish
	// information, no complete sources and no rating.
	void FoldAnswer(CSearchFile& copy, uint32 sources, uint32 publishInfo);
	// Recomputes a parent's counts, rating, clients and name from its children.
	void UpdateParent();

	// The search list's record of this file or copy as the one answer entry
	// it keeps: its place in the list's order of entries and the bytes
	// charged for it. A copy made of a file carries the file's record.
	struct Keeping {
		size_t at = 0;
		size_t bytes = 0;
	};
	Keeping& GetKeeping() { return m_keeping; }
	const Keeping& GetKeeping() const { return m_keeping; }

	// "ed2k://|file|<name>|<size>|<HASH>|/": spaces as "%20", control
	// characters and "/" dropped, "|" as "%7C" so that no name can change
	// which size or hash the link names. A link that would take more than
	// maxUtf16Units UTF-16 units gets its name shortened (ShortenFileName),
	// so that "|<size>|<HASH>|/" always stays whole; maxUtf16Units must
	// leave room for the link without its name.
	wxString BuildEd2kLink(size_t maxUtf16Units = wxString::npos) const;

private:
	void ReadTags(CFileDataIO& record, bool optUtf8);
	// One tag of the record as read.
	void TakeTag(const CTag& tag);
	void CheckNamed() const;
	// Both tell whether a count changed.
	bool MergeDuplicate(const CSearchFile& duplicate);
	bool MergeCounts(uint32 sources, uint32 complete, uint32 publishInfo, uint8 rating);
	bool IsChildAcceptable(const CSearchFile* file) const;
	// IsChildAcceptable; a file refused that has a parent is released to it.
	bool TakesAsChild(std::unique_ptr<CSearchFile>& file) const;
	// The part of AddChild keeping file, of a name no copy has, as a child.
	void KeepNewChild(std::unique_ptr<CSearchFile> file);
	static size_t ClientRecordBytes();
	// What of MemoryBytes keeping a new child can change here: the name,
	// the child list and the clients.
	size_t ParentPartBytes() const;

	// What folding a copy reads and writes comes first, beside the name.
	uint32 m_sourceTotal = 0;
	uint32 m_completeTotal = 0;
	uint32 m_publishInfo = 0;
	bool m_namedAsAnswer = false;
	CSearchFile* m_parent = nullptr;
	std::vector<std::unique_ptr<CSearchFile>> m_childList;
	uint32 m_searchId;
	uint32 m_clientAddress = 0;
	uint16 m_clientPort = 0;
	uint32 m_clientServerAddress = 0;
	uint16 m_clientServerPort = 0;
	std::list<ClientRecord> m_clients;
	wxString m_directoryText;
	Keeping m_keeping;
};

#endif
