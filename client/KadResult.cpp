/*
 * Copies an engine record into the client's value type and registers that type for queued signals.
 */
#include "KadResult.h"

#include "ClientFunctions.h"
#include "KadLibrary.h"


namespace {

// The engine's texts end at their terminator; one without one ends with its
// array.
template <size_t N>
QString boundedText(const char16_t (&text)[N])
{
	int length = 0;
	// The bound is tested before the element is read, so a full array yields all N units.
	while (length < int(N) && text[length] != u'\0') {
		++length;
	}
	return QString::fromUtf16(text, length);
}

} // namespace

KadResult kadResultFromSearchResult(const _SEARCHRESULT& record)
{
	KadResult result;
	result.size = record.fileSize;
	result.name = boundedText(record.name);
	// Needs the name set above; also fills the extension table if still empty.
	result.category = fileCategory(result.name);
	result.popularity = record.sourceCount;
	result.link = boundedText(record.ed2kLink);
	result.hash = boundedText(record.hashHex);
	return result;
}

void registerKadResultTypes()
{
	qRegisterMetaType<KadResult>("KadResult");
	qRegisterMetaType<QList<KadResult>>("QList<KadResult>");
}
