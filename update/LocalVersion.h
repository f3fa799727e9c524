#ifndef UPDATE_LOCALVERSION_H
#define UPDATE_LOCALVERSION_H

// The installed main program's version, read from its file: the text behind
// the first version marker (FileVersionMarker.h) that a NUL ends within
// kMaxVersionText bytes (an empty text is none), with every "," made a ".". Empty when the file
// cannot be read or holds no such marker; the caller takes that as "no
// version installed".

#include <cstddef>
#include <string>

namespace update {

constexpr size_t kMaxVersionText = 64;

std::string GetLocalVersion(const std::string& path);

} // namespace update

#endif
