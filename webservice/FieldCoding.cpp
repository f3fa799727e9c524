/*
 * Turns a field text into the hex that goes on the wire, and back. Encoding takes wide text
 * through UTF-8 to code page bytes, then through DES to hex; decoding runs the same steps
 * backwards, and both directions cut the text at its first NUL. FieldCodec keeps a key and code
 * page that Create has checked, so encode and decode only chain the free functions. Those
 * functions do no such checks themselves: they cut or fill a key of another length and turn a
 * failed conversion into an empty text.
 */
#include "webservice/FieldCoding.h"

#include "platform/CodePage.h"

#include <cryptopp/des.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>

namespace webservice {

namespace {

constexpr size_t kKeyLength = CryptoPP::DES::DEFAULT_KEYLENGTH;

std::string UpToNul(std::string text)
{
	const size_t nul = text.find('\0');
	if (nul != std::string::npos) {
		text.resize(nul);
	}
	return text;
}

// Exactly the first 8 bytes; a shorter key is filled with zeros rather than
// read past its end.
std::string KeyBytes(std::string key)
{
	key.resize(kKeyLength, '\0');
	return key;
}

const CryptoPP::byte* Bytes(const std::string& text)
{
	return reinterpret_cast<const CryptoPP::byte*>(text.data());
}

} // namespace

std::string wideToAnsi(std::wstring text, const std::string& codePage)
{
	const size_t nul = text.find(L'\0');
	if (nul != std::wstring::npos) {
		text.resize(nul);
	}
	const QByteArray utf8 = QString::fromStdWString(text).toUtf8();
	return platform::Utf8ToCodePage(std::string_view(utf8.constData(), utf8.size()), codePage).value_or(std::string());
}

std::wstring ansiToWide(std::string text, const std::string& codePage)
{
	const std::string utf8 = platform::CodePageToUtf8(UpToNul(std::move(text)), codePage).value_or(std::string());
	return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())).toStdWString();
}

// Zero padding fills only a started block: 3 bytes become one block and 16 hex digits, 8 bytes
// also give 16 digits, and an empty text gives empty hex.
std::string desEncrypt(std::string plain, std::string key)
{
	key = KeyBytes(std::move(key));
	CryptoPP::ECB_Mode<CryptoPP::DES>::Encryption cipher(Bytes(key), kKeyLength);
	std::string hex;
	// The `true` pumps the whole input inside the constructor, so `hex` is complete before the
	// return. Each filter owns the one attached to it, but the cipher is only referenced and must
	// outlive `source`.
	CryptoPP::StringSource source(plain, true,
		new CryptoPP::StreamTransformationFilter(cipher,
			new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), false),
			CryptoPP::StreamTransformationFilter::ZEROS_PADDING));
	return hex;
}

std::string desDecrypt(std::string hex, std::string key)
{
	key = KeyBytes(std::move(key));
	CryptoPP::ECB_Mode<CryptoPP::DES>::Decryption cipher(Bytes(key), kKeyLength);
	std::string plain;
	CryptoPP::StringSource source(hex, true,
		new CryptoPP::HexDecoder(
			new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(plain),
				CryptoPP::StreamTransformationFilter::ZEROS_PADDING)));
	// Padding comes back as trailing zero bytes, so a 5-byte text decrypts to 8 bytes and is cut
	// to 5 here.
	return UpToNul(std::move(plain));
}

std::optional<FieldCodec> FieldCodec::Create(const std::string& key, const std::string& codePage, std::string* why)
{
	// Checked here because KeyBytes would otherwise quietly cut or fill the key.
	if (key.size() != kKeyLength) {
		*why = "the field key setting must be exactly 8 bytes long, it has " + std::to_string(key.size());
		return std::nullopt;
	}
	if (!platform::IsKnownCodePage(codePage)) {
		*why = "the field code page setting \"" + codePage + "\" names no known code page";
		return std::nullopt;
	}
	return FieldCodec(key, codePage);
}

FieldCodec::FieldCodec(std::string key, std::string codePage)
	: m_key(std::move(key))
	, m_codePage(std::move(codePage))
{
}

std::string FieldCodec::encode(const QString& text) const
{
	return desEncrypt(wideToAnsi(text.toStdWString(), m_codePage), m_key);
}

QString FieldCodec::decode(const std::string& hex) const
{
	return QString::fromStdWString(ansiToWide(desDecrypt(hex, m_key), m_codePage));
}

} // namespace webservice
