#ifndef NAT_RUNTIME_REGISTRY_H
#define NAT_RUNTIME_REGISTRY_H

// The runtime library's settings store: typed 32-bit and string values under
// key paths, kept in files below one root folder. The root defaults to
// "$XDG_CONFIG_HOME/Brelund Co., LTD." (or ~/.config/...) and is moved by the
// environment variable QUILL_REGISTRY_ROOT. Each key is a folder, its values
// a small text file in it, read again by a get whenever it changed and
// replaced atomically on every set. A root that cannot be written makes the
// sets fail; the readers then use their defaults.
//
// Subkeys are short relative names: "Log" gives Apps/<program>/Log, "/Log"
// gives Log directly under the root, "@Log" gives User/<user>/<program>/Log
// and "@/Log" gives User/<user>/Log. "\" and "/" both separate key names.

#include <cstdint>

constexpr uint32_t REG_MAX_PATH = 334;     // longest relative key path
constexpr uint32_t REG_MAX_NAME = 259;     // longest program or user name
constexpr const char* REG_ROOT_ENV = "QUILL_REGISTRY_ROOT";

// True when the value exists as a string and fits `size` bytes with its zero;
// the text is then in `buffer`. A stored text that does not fit gives false,
// leaves the buffer alone and sets *tooLong (when given), so the caller uses
// its default without writing it over the stored value.
bool REG_GetString(const char* subkey, const char* name, char* buffer, uint32_t size,
	bool* tooLong = nullptr);
// True when the value exists as a 32-bit word; it is then in *value.
bool REG_GetDword(const char* subkey, const char* name, uint32_t* value);
// True when written; creates the key path when missing.
bool REG_SetString(const char* subkey, const char* name, const char* text);
bool REG_SetDword(const char* subkey, const char* name, uint32_t value);
// Writes the relative key path of `subkey` (separators as "/") into `out`;
// false when it would exceed REG_MAX_PATH characters or `size`.
bool REG_MakeKeyPath(const char* subkey, char* out, uint32_t size);
// Sets the program name (cut to REG_MAX_NAME); null takes the base name of
// the running program's file, or "Unknown".
void REG_SetAppName(const char* name);
// The program name, filled from the program's file on first use.
const char* REG_GetAppName();

#endif
