#include "platform/CodePage.h"

#include <cerrno>
#include <iconv.h>

namespace platform {

namespace {

// Owns one iconv converter.
class Converter {
public:
	Converter(const std::string& to, const std::string& from)
		: m_cd(iconv_open(to.c_str(), from.c_str()))
	{
	}
	~Converter()
	{
		if (IsOpen()) {
			iconv_close(m_cd);
		}
	}
	Converter(const Converter&) = delete;
	Converter& operator=(const Converter&) = delete;

	bool IsOpen() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
	iconv_t Get() const { return m_cd; }

private:
	iconv_t m_cd;
};

// Length of the UTF-8 sequence that starts at text[0] when it is well formed,
// else 1: what to step over when the converter refuses it.
size_t Utf8SequenceLength(std::string_view text)
{
	const unsigned char lead = static_cast<unsigned char>(text[0]);
	size_t length = 1;
	if (lead >= 0xC2 && lead <= 0xDF) {
		length = 2;
	} else if (lead >= 0xE0 && lead <= 0xEF) {
		length = 3;
	} else if (lead >= 0xF0 && lead <= 0xF4) {
		length = 4;
	}
	if (length > text.size()) {
		return 1;
	}
	for (size_t i = 1; i < length; ++i) {
		if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
			return 1;
		}
	}
	return length;
}

// Runs the whole input through the converter. Where it refuses input, the
// replacement is written and `skip` tells how many input bytes to step over.
template <typename Skip>
std::string ConvertAll(iconv_t cd, std::string_view input, const std::string& replacement, Skip skip)
{
	std::string output;
	char buffer[4096];
	size_t position = 0;
	while (position < input.size()) {
		char* in = const_cast<char*>(input.data() + position);
		size_t inLeft = input.size() - position;
		char* out = buffer;
		size_t outLeft = sizeof(buffer);
		const size_t result = iconv(cd, &in, &inLeft, &out, &outLeft);
		const int error = errno;
		output.append(buffer, out - buffer);
		position = input.size() - inLeft;
		if (result != static_cast<size_t>(-1) || error == E2BIG) {
			continue;
		}
		// EILSEQ (invalid or unmappable) or EINVAL (cut short at the end).
		iconv(cd, nullptr, nullptr, nullptr, nullptr);
		output += replacement;
		position += (error == EINVAL) ? inLeft : skip(input.substr(position));
	}
	char* out = buffer;
	size_t outLeft = sizeof(buffer);
	iconv(cd, nullptr, nullptr, &out, &outLeft);
	output.append(buffer, out - buffer);
	return output;
}

} // namespace

bool IsKnownCodePage(const std::string& codePage)
{
	return Converter(codePage, "UTF-8").IsOpen();
}

std::optional<std::string> Utf8ToCodePage(std::string_view utf8, const std::string& codePage)
{
	Converter converter(codePage, "UTF-8");
	if (!converter.IsOpen()) {
		return std::nullopt;
	}
	// '?' as the target writes it.
	const std::string replacement = ConvertAll(converter.Get(), "?", "", [](std::string_view) { return size_t(1); });
	return ConvertAll(converter.Get(), utf8, replacement, Utf8SequenceLength);
}

std::optional<std::string> CodePageToUtf8(std::string_view bytes, const std::string& codePage)
{
	Converter converter("UTF-8", codePage);
	if (!converter.IsOpen()) {
		return std::nullopt;
	}
	return ConvertAll(converter.Get(), bytes, "?", [](std::string_view) { return size_t(1); });
}

} // namespace platform
