#ifndef NAT_SRC_NATLOG_H
#define NAT_SRC_NATLOG_H

// Logging of the NAT client's modules: the level is tested before the record
// is built, and every record carries its source file and line. Texts that
// came from the network go through LogText first.

#include "DbgTool.h"

#include <string>

#define NAT_LOG(module, lvl, ...)                                                                                      \
	do {                                                                                                               \
		DbgModule* natLog_ = (module);                                                                                 \
		if (natLog_ && natLog_->level >= (lvl))                                                                        \
			DBGTOOL_Log(natLog_, (lvl), __FILE__, __LINE__, nullptr, __VA_ARGS__);                                     \
	} while (0)

// A text from the network as a log may show it: at most 64 characters, and
// each control character (a line break could forge a record) shown as '?'.
std::string LogText(const std::string& text);

#endif
