#ifndef TOOLS_KADNODE_RESULTLINE_H
#define TOOLS_KADNODE_RESULTLINE_H

// How the headless node prints one search result:
//   result ID<TAB>HASH<TAB>SIZE<TAB>SOURCES<TAB>ED2K-LINK
// HASH as the record carries it (upper-case hex), SIZE the full 64-bit
// size, texts converted from the record's UTF-16 to UTF-8. A TAB, CR or LF
// inside a text becomes a space so that one result stays one line.

#include "KadLibrary.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Up to the first NUL or max units; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, size_t max);

std::string FormatResultLine(uint32_t searchId, const _SEARCHRESULT& result);

#endif
