#ifndef WEBSERVICE_FIELDCODING_H
#define WEBSERVICE_FIELDCODING_H

// The coding of the web service's text fields, in both directions: text in
// the configured code page, DES-ECB with zero padding under the field key,
// lower-case hex. The key is a setting; it and the plain texts are never
// logged.

#include <QString>

#include <optional>
#include <string>

namespace webservice {

// Text up to its first NUL, converted to `codePage`; unmappable characters
// become '?'. An unknown code page gives an empty text (FieldCodec refuses
// such a code page before any call).
std::string wideToAnsi(std::wstring text, const std::string& codePage);
// Bytes up to their first zero byte, converted from `codePage`; invalid
// sequences become '?'.
std::wstring ansiToWide(std::string text, const std::string& codePage);

// DES-ECB under the first 8 bytes of `key` (a shorter key is filled with
// zeros), zero padding, lower-case hex. Never fails.
std::string desEncrypt(std::string plain, std::string key);
// The reverse; digits of either case. The result ends before the first zero
// byte. Throws CryptoPP::InvalidCiphertext when the decoded length is not a
// multiple of 8.
std::string desDecrypt(std::string hex, std::string key);

// Field encoding and decoding under one key and code page.
class FieldCodec {
public:
	// nullopt, with the reason in `why`, when the key is not 8 bytes or the
	// code page is unknown. The reason never quotes the key.
	static std::optional<FieldCodec> Create(const std::string& key, const std::string& codePage, std::string* why);

	std::string encode(const QString& text) const;
	// Throws CryptoPP::InvalidCiphertext as desDecrypt does.
	QString decode(const std::string& hex) const;

private:
	FieldCodec(std::string key, std::string codePage);

	std::string m_key;
	std::string m_codePage;
};

} // namespace webservice

#endif
