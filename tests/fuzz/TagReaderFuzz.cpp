// Feeds hostile bytes to the stream and tag readers: the Kad form, the file
// form and tag lists, with the texts the Kad form keeps as bytes decoded
// or dropped unread. Every malformed input must end in one of the Kad
// exceptions, never in a crash, an overflow or a huge allocation.

#include "common/KadAssert.h"
#include "common/KadException.h"
#include "files/KadMemFile.h"
#include "tags/Tag.h"

#include <cstdio>
#include <memory>

namespace {

template <typename Read>
void Guarded(Read read)
{
	try {
		read();
	} catch (const CKadException&) {
	}
}

void ReadAll(const uint8_t* data, size_t size)
{
	if (size == 0) {
		return;
	}
	// The first byte picks the reader; the rest is the stream.
	CKadMemFile file(data + 1, uint32(size - 1));
	switch (data[0] % 4) {
	case 0:
		Guarded([&] {
			// Every other tag is described and written back, so its text
			// is decoded; the others die with their text unread.
			bool use = false;
			while (!file.Eof()) {
				const std::unique_ptr<CTag> tag = file.ReadTag(data[0] & 0x80);
				if ((use = !use)) {
					(void)tag->Describe();
					CKadMemFile back(64);
					back.WriteTag(*tag);
				}
			}
		});
		break;
	case 1:
		Guarded([&] {
			while (!file.Eof()) {
				CTag tag(file, data[0] & 0x80);
			}
		});
		break;
	case 2:
		Guarded([&] {
			TagPtrList list;
			try {
				file.ReadTagPtrList(&list);
			} catch (...) {
				FreeTagPtrList(list);
				throw;
			}
			FreeTagPtrList(list);
		});
		break;
	default:
		Guarded([&] {
			while (!file.Eof()) {
				file.ReadString(data[0] & 0x80, (data[0] & 0x40) ? 4 : 2, data[0] & 0x20);
			}
		});
		break;
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool quiet = [] {
		InstallKadAssertHandler();
		// The file-form reader prints notes on stdout for bool tags.
		return std::freopen("/dev/null", "w", stdout) != nullptr;
	}();
	(void)quiet;
	ReadAll(data, size);
	return 0;
}
