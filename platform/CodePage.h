#ifndef PLATFORM_CODEPAGE_H
#define PLATFORM_CODEPAGE_H

// Text conversion between UTF-8 and a code page named as iconv knows it
// ("GBK", "CP936", "ISO-8859-1"). Content never makes a conversion fail: a
// character the target cannot hold, and a byte sequence that is not valid in
// the source, each become '?'. Only an unknown code page name gives nullopt.
// Every call opens its own converter, so the functions are thread-safe.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

bool IsKnownCodePage(const std::string& codePage);

std::optional<std::string> Utf8ToCodePage(std::string_view utf8, const std::string& codePage);

std::optional<std::string> CodePageToUtf8(std::string_view bytes, const std::string& codePage);

} // namespace platform

#endif
