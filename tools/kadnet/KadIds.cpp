#include "KadIds.h"

#include "kademlia/Kademlia.h"

#include <wx/string.h>

#include <cstdio>

namespace kadnet {

CUInt128 KeywordId(const std::string& word)
{
	return Kademlia::CKademlia::KeywordHash(wxString::FromUTF8(word.c_str()));
}

std::string HexId(const CUInt128& id)
{
	char text[33];
	std::snprintf(text, sizeof(text), "%08X%08X%08X%08X", unsigned(id.Get32BitChunk(0)),
		unsigned(id.Get32BitChunk(1)), unsigned(id.Get32BitChunk(2)), unsigned(id.Get32BitChunk(3)));
	return text;
}

bool ParseHexId(const std::string& text, CUInt128& id)
{
	if (text.size() != 32 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
		return false;
	}
	for (unsigned chunk = 0; chunk < 4; ++chunk) {
		id.Set32BitChunk(chunk, uint32_t(std::stoul(text.substr(chunk * 8, 8), nullptr, 16)));
	}
	return true;
}

uint8_t TopByte(const CUInt128& id)
{
	return uint8_t(id.Get32BitChunk(0) >> 24);
}

CUInt128 IdWithTopByte(uint8_t top, std::mt19937& random)
{
	CUInt128 id;
	for (unsigned chunk = 0; chunk < 4; ++chunk) {
		id.Set32BitChunk(chunk, uint32_t(random()));
	}
	id.Set32BitChunk(0, (id.Get32BitChunk(0) & 0x00FFFFFFu) | (uint32_t(top) << 24));
	return id;
}

std::string DottedIp(uint32_t ip)
{
	return std::to_string(ip >> 24) + '.' + std::to_string((ip >> 16) & 0xFF) + '.' + std::to_string((ip >> 8) & 0xFF)
		+ '.' + std::to_string(ip & 0xFF);
}

} // namespace kadnet
