#ifndef CLIENT_KADRESULT_H
#define CLIENT_KADRESULT_H

// KadResult: the client's record of one search result, a plain value. The
// main window builds one per Kad result callback; the result tree numbers
// and keeps it, each row's buttons keep a copy.

#include <QList>
#include <QMetaType>
#include <QString>
#include <cstdint>

struct _SEARCHRESULT;

struct KadResult {
	int32_t number = 0;      // 1-based arrival number within the search; 0 until numbered
	uint64_t size = 0;       // bytes
	QString name;
	QString category;        // fileCategory(name), empty when unknown
	uint32_t popularity = 0; // source count
	QString link;            // the ed2k link
	QString hash;            // the file's hash as the engine names it: 32 upper-case hex digits
};

Q_DECLARE_TYPEINFO(KadResult, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(KadResult)

// The record for one engine result: name, size, source count, link and hash
// of the callback record, category by fileCategory, number 0. The engine's texts are
// read only up to their terminator or the end of their array.
KadResult kadResultFromSearchResult(const _SEARCHRESULT& record);

// Declares "KadResult" and "QList<KadResult>" to the meta-type system so
// they can travel through queued signals. Safe to call more than once.
void registerKadResultTypes();

#endif
