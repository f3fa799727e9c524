#ifndef NAT_RUNTIME_DBGCONFIG_H
#define NAT_RUNTIME_DBGCONFIG_H

// The settings of the logging library, read from the registry store into its
// shared state (DbgInternal.h). The front end (DbgTool.cpp) reads them at the
// start and the writer thread (DbgWriter.cpp) again while it runs; neither
// calls the other for them. Not for other users.

#include <cstdint>

struct DbgModule;

// Reads a 32-bit setting; a missing or mistyped value is written back with
// its default, which is then used.
uint32_t DbgReadDword(const char* subkey, const char* name, uint32_t defaultValue);
// All library settings, then the file settings (DbgReadFileConfig).
void DbgReadConfig();
// The file settings into the common sink, made on first need; nothing while
// the File threshold is 0 (the writer then closes the common file).
void DbgReadFileConfig();
// A module's level and separated switch; true when the switch changed.
bool DbgReadModuleConfig(DbgModule* module);

#endif
